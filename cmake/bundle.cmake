# SPDX-License-Identifier: MIT
# The board bundle: both tools as statically linked programs, so that they run
# on any Linux kernel of an ARMv7-A with NEON whatever the board's userland
# holds. LodePNG comes from Debian's source package of the version the Debian
# packages link, compiled here as a static library (cmake/lodepng-static).
# Include this before any target is defined.
#
# A cross build with BUILD_BOARD_BUNDLE=ON (the armhf preset) makes it as the
# ExternalProject board_bundle: this project again, with BUNDLE_STATIC_BUILD=ON, in
# BOARD_BUNDLE_DIR (bundle/ of the build tree), its stripped programs installed
# in BOARD_BUNDLE_DIR/stage/bin. LodePNG's source and the pictures of its
# profile's training run (scripts/fetch-training-pictures) are fetched when the
# board build is configured; when they cannot be had, BOARD_BUNDLE_DIR/unavailable says
# why (scripts/lib/bundle.sh reads it for every user of the bundle) and the
# board build goes on without the bundle.
option(BUILD_BOARD_BUNDLE "Make the board bundle (target board_bundle) in a cross build; fetches LodePNG's source and the training pictures" OFF)
option(BUNDLE_STATIC_BUILD "This tree is the board bundle's own build, of static programs (board_bundle configures it)" OFF)

# fetch_for_bundle(SCRIPT CACHE OUT_VAR): what scripts/SCRIPT fetches into CACHE
# (once): its directory in OUT_VAR, or "" with the reason in OUT_VAR_REASON when
# it cannot be had.
function(fetch_for_bundle script cache out_var)
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/${script}" "${cache}"
                  OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(rc EQUAL 77)
    set(dir "")
  elseif(NOT rc EQUAL 0)
    message(FATAL_ERROR "bundle: scripts/${script} failed (status ${rc}):\n${err}")
  endif()
  set(${out_var} "${dir}" PARENT_SCOPE)
  set(${out_var}_REASON "${err}" PARENT_SCOPE)
endfunction()

if(CMAKE_CROSSCOMPILING AND BUILD_BOARD_BUNDLE AND NOT BUNDLE_STATIC_BUILD)
  set(BOARD_BUNDLE_DIR "${PROJECT_BINARY_DIR}/bundle")
  file(MAKE_DIRECTORY "${BOARD_BUNDLE_DIR}")
  fetch_for_bundle(fetch-lodepng-source "${BOARD_BUNDLE_DIR}/lodepng-source" lodepng)
  if(lodepng)
    fetch_for_bundle(fetch-training-pictures "${BOARD_BUNDLE_DIR}/training" pictures)
  endif()
  if(NOT lodepng OR NOT pictures)
    file(WRITE "${BOARD_BUNDLE_DIR}/unavailable" "the board bundle cannot be built:\n${lodepng_REASON}${pictures_REASON}")
    message(WARNING "the board bundle cannot be built:\n${lodepng_REASON}${pictures_REASON}")
    add_custom_target(board_bundle ALL COMMAND "${CMAKE_COMMAND}" -E cat "${BOARD_BUNDLE_DIR}/unavailable"
                      VERBATIM)
    return()
  endif()
  file(REMOVE "${BOARD_BUNDLE_DIR}/unavailable")
  include(ExternalProject)
  ExternalProject_Add(board_bundle
                      SOURCE_DIR "${PROJECT_SOURCE_DIR}"
                      BINARY_DIR "${BOARD_BUNDLE_DIR}"
                      CMAKE_ARGS "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
                                 "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
                                 "-DWARNINGS_AS_ERRORS=${WARNINGS_AS_ERRORS}"
                                 "-DDEBIAN_BUILDFLAGS=${DEBIAN_BUILDFLAGS}"
                                 -DBUNDLE_STATIC_BUILD=ON -DBUILD_BOARD_BUNDLE=OFF -DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF
                                 "-DLODEPNG_SOURCE_DIR=${lodepng}" "-DPNG_TRAINING_DIR=${pictures}"
                      # Let the sub-build see its own source changes on every build.
                      BUILD_ALWAYS ON
                      INSTALL_COMMAND "${CMAKE_COMMAND}" --install <BINARY_DIR> --prefix <BINARY_DIR>/stage
                                      --strip
                      BUILD_BYPRODUCTS "${BOARD_BUNDLE_DIR}/stage/bin/glimmerbox"
                                       "${BOARD_BUNDLE_DIR}/stage/bin/keyjolt")
  return()
endif()
if(NOT BUNDLE_STATIC_BUILD)
  return()
endif()

# The board build gives the LodePNG source and the training pictures.
if(NOT LODEPNG_SOURCE_DIR OR NOT PNG_TRAINING_DIR)
  message(FATAL_ERROR "bundle: the board build gives LODEPNG_SOURCE_DIR and PNG_TRAINING_DIR")
endif()
message(STATUS "bundle: LodePNG from ${LODEPNG_SOURCE_DIR}, trained on ${PNG_TRAINING_DIR}")
# Debian's flags for LodePNG come first; these follow them, and the profile of
# a training run (cmake/lodepng-static). With the profile, ARM state and
# -fipa-pta, NEON for the Cortex-A9, inlining, unrolling, peeling and tracing
# limits above -O3's, loops unrolled even when their trip count is unknown,
# neither induction-variable rewriting nor straight-line vectorising, and no
# coalescing of variables before register allocation, the capture took least
# time in bench/board-capture.sh with GCC 12 and 14 alike, with the same bytes.
# The limits and the unrolling cost code: some 35 KB of the bundle's
# glimmerbox's 428 KB of .text with GCC 12.
set(LODEPNG_EXTRA_FLAGS
    "-O3 -mcpu=cortex-a9 -mfpu=neon -marm -fipa-pta --param=max-inline-insns-auto=200 \
--param=max-inline-insns-single=400 --param=inline-unit-growth=200 --param=large-function-growth=400 \
--param=early-inlining-insns=60 -funroll-all-loops --param=max-unroll-times=16 --param=max-unrolled-insns=400 \
--param=max-average-unrolled-insns=200 --param=max-peeled-insns=400 --param=max-peel-times=32 \
--param=tracer-dynamic-coverage-feedback=99 --param=tracer-max-code-growth=300 -fno-ivopts -fno-tree-slp-vectorize \
-fno-tree-coalesce-vars")
# GCC 14 keeps fewer of the deflate match search's values in registers than
# GCC 12 and reloads them from the stack in its inner loop. One region for the
# register allocator, no scheduling across blocks, reloads inherited whatever
# the branch probabilities, and neither interprocedural constant propagation
# nor partial inlining win that time back with GCC 14; with GCC 12 they lose.
if(CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 14)
  string(APPEND LODEPNG_EXTRA_FLAGS " -fira-region=one -fno-sched-interblock \
--param=lra-inheritance-ebb-probability-cutoff=0 -fno-ipa-cp -fno-partial-inlining")
endif()

# armhf glibc has no start file for static PIE, so the programs are not
# position independent; every other hardening flag stays.
string(APPEND CMAKE_CXX_FLAGS " -fno-pie")
add_link_options(-static -no-pie)
add_subdirectory(cmake/lodepng-static lodepng)
