# Installation layout and packages of both tools.
#
# Normal configuration: `cpack -G DEB` in the build tree makes a Debian package
# for the build's architecture (armhf in the cross build) with the tools in
# /usr/bin, gzipped manual pages and the Debian documentation files.
#
# BOARD_BUNDLE=ON: `cpack -G TGZ` makes the bundle for boards without apt:
# bin/, lib/ with the shared libraries glimmerbox needs (found through the run
# path $ORIGIN/../lib, so the bundle runs wherever it is unpacked) and the
# manual pages, all under one top directory.
option(BOARD_BUNDLE "Install as the self-contained board bundle" OFF)

set(CPACK_PACKAGE_NAME glimmerbox-keyjolt)
set(CPACK_PACKAGE_VENDOR "the glimmerbox and keyjolt developers")
set(PACKAGE_MAINTAINER "glimmerbox and keyjolt developers <tools@tovrik-board.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "capture the board's scaler frame and type keystrokes")
set(CPACK_PACKAGE_DESCRIPTION
    "Two small command-line tools for the Linux side of the Tovrik board.
glimmerbox saves the frame that the hardware video scaler is showing as PNG,
reading it read-only through /dev/mem. keyjolt types a text or presses one
key through a short-lived uinput virtual keyboard.")
set(CPACK_STRIP_FILES ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
  set(package_arch armhf)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE package_arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(package_arch "${CMAKE_SYSTEM_PROCESSOR}")
  endif()
endif()

set(man_pages "")
foreach(page glimmerbox.1 keyjolt.1)
  if(EXISTS "${PROJECT_SOURCE_DIR}/man/${page}")
    list(APPEND man_pages "${PROJECT_SOURCE_DIR}/man/${page}")
  endif()
endforeach()

# gzip -9n: maximal and without a time stamp, as Debian wants manual pages.
function(add_gzipped_file source output)
  add_custom_command(OUTPUT "${output}"
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh "${source}" "${output}"
    DEPENDS "${source}" VERBATIM)
endfunction()

# Soname of a shared library, read from its dynamic section.
function(get_soname library out_var)
  execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${library}" OUTPUT_VARIABLE dump
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT dump MATCHES "SONAME +([^\n ]+)")
    message(FATAL_ERROR "cannot read the soname of ${library}")
  endif()
  set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

if(BOARD_BUNDLE)
  if(TARGET glimmerbox)
    # DT_RPATH rather than DT_RUNPATH: the loader also uses it for the libraries'
    # own dependencies (LodePNG needs libstdc++ and libgcc_s from lib/ too).
    set_target_properties(glimmerbox PROPERTIES
      BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "\$ORIGIN/../lib")
    target_link_options(glimmerbox PRIVATE -Wl,--disable-new-dtags)
  endif()

  # LodePNG is a C++ library, so it comes with the C++ run time it was built
  # against; the board's Linux need not have either (or may have older ones).
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libstdc++.so.6
                  OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libgcc_s.so.1
                  OUTPUT_VARIABLE libgcc_s OUTPUT_STRIP_TRAILING_WHITESPACE)
  foreach(library "${LodePNG_LIBRARY}" "${libstdcxx}" "${libgcc_s}")
    if(NOT IS_ABSOLUTE "${library}" OR NOT EXISTS "${library}")
      message(FATAL_ERROR "bundle: shared library ${library} not found")
    endif()
    get_soname("${library}" soname)
    file(REAL_PATH "${library}" real)
    install(FILES "${real}" DESTINATION lib RENAME "${soname}")
  endforeach()

  install(FILES ${man_pages} DESTINATION share/man/man1)
  install(FILES "${PROJECT_SOURCE_DIR}/cmake/debian/copyright"
          DESTINATION share/doc/${CPACK_PACKAGE_NAME})
  # The copyright files of the shipped libraries; libgcc-s1's is usually the
  # same text as libstdc++6's and then shipped once.
  set(shipped_texts "")
  foreach(doc liblodepng0 libstdc++6 libgcc-s1)
    set(text "/usr/share/doc/${doc}/copyright")
    if(NOT EXISTS "${text}")
      message(FATAL_ERROR "bundle: ${text} not found")
    endif()
    file(SHA256 "${text}" digest)
    if(NOT digest IN_LIST shipped_texts)
      list(APPEND shipped_texts "${digest}")
      install(FILES "${text}" DESTINATION share/doc/${doc})
    endif()
  endforeach()

  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-board-${package_arch}")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_SET_DESTDIR OFF)
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
else()
  set(gz_dir "${PROJECT_BINARY_DIR}/gz")
  set(gz_files "")
  foreach(page IN LISTS man_pages)
    get_filename_component(name "${page}" NAME)
    add_gzipped_file("${page}" "${gz_dir}/${name}.gz")
    list(APPEND gz_files "${gz_dir}/${name}.gz")
  endforeach()

  set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in"
                 "${gz_dir}/changelog.Debian" @ONLY)
  add_gzipped_file("${gz_dir}/changelog.Debian" "${gz_dir}/changelog.Debian.gz")
  add_custom_target(gzipped_docs ALL DEPENDS ${gz_files} "${gz_dir}/changelog.Debian.gz")

  install(FILES ${gz_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The Debian documentation files go only into the package.
  install(FILES "${PROJECT_SOURCE_DIR}/cmake/debian/copyright" "${gz_dir}/changelog.Debian.gz"
          DESTINATION share/doc/${CPACK_PACKAGE_NAME} COMPONENT debian EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL Unspecified debian)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${package_arch}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
