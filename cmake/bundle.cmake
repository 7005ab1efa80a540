# SPDX-License-Identifier: MIT
# BOARD_BUNDLE=ON: the build of the board bundle, whose two programs are
# statically linked, so that they run on any armhf Linux kernel whatever the
# board's userland holds. LodePNG comes from Debian's source package of the
# version the Debian packages link, compiled here as a static library
# (cmake/lodepng-static). armhf glibc has no start file for static PIE, so the
# programs are not position independent; every other hardening flag stays.
# Include this before any target is defined.
option(BOARD_BUNDLE "Build and install as the board bundle of static programs" OFF)
if(NOT BOARD_BUNDLE)
  return()
endif()

set(LODEPNG_SOURCE_CACHE "${CMAKE_BINARY_DIR}/lodepng-source" CACHE PATH
    "Where Debian's LodePNG source package is fetched to and kept")
# Debian's flags for LodePNG come first; these follow them. The target flags
# and -O3 made the fastest capture in bench/board-capture.sh, with the same bytes.
set(LODEPNG_EXTRA_FLAGS "-O3 -mcpu=cortex-a9 -mfpu=neon" CACHE STRING
    "Flags for LodePNG after Debian's own")

# cmake/build-bundle.sh fetches it first and names the directory; a bundle
# build configured by hand fetches it here.
if(NOT LODEPNG_SOURCE_DIR)
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-lodepng-source" "${LODEPNG_SOURCE_CACHE}"
                  OUTPUT_VARIABLE LODEPNG_SOURCE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_VARIABLE fetch_err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "bundle: no LodePNG source to link statically:\n${fetch_err}")
  endif()
endif()
message(STATUS "bundle: LodePNG from ${LODEPNG_SOURCE_DIR}")

string(APPEND CMAKE_CXX_FLAGS " -fno-pie")
add_link_options(-static -no-pie)
add_subdirectory(cmake/lodepng-static lodepng)
