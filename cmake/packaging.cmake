# SPDX-License-Identifier: MIT
# Installation layout and packages of both tools.
#
# Normal configuration: `cpack -G DEB` in the build tree makes two Debian
# packages for the build's architecture (DEBIAN_ARCH, armhf in the cross
# build), glimmerbox and keyjolt. Each holds its program in /usr/bin, its
# gzipped manual page, its bash completion and, in /usr/share/doc/PACKAGE, its
# copyright file and changelog; keyjolt's also an example udev rule.
#
# BUNDLE_STATIC_BUILD=ON (cmake/bundle.cmake): `cpack -G TGZ` makes the bundle for
# an armhf Linux board with NEON (one without Debian, or of another Debian
# release than the build's): bin/ with both programs, statically linked, and
# the manual pages and copyright files, all under one top directory.

set(CPACK_PACKAGE_NAME glimmerbox-keyjolt)
set(CPACK_PACKAGE_VENDOR "the glimmerbox and keyjolt developers")
set(PACKAGE_MAINTAINER "glimmerbox and keyjolt developers <tools@tovrik-board.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(tools glimmerbox keyjolt)
# The Debian releases' facts come from scripts/releases: a change there configures anew.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/scripts/releases")
set(debian_dir "${PROJECT_SOURCE_DIR}/cmake/debian")
# The manual pages, man/TOOL.1.in with the project's version in their title
# lines, in man/ of the build tree: what the packages and the bundle install,
# what the docs tests check and what `man -l` reads in a build tree.
foreach(tool IN LISTS tools)
  set(MAN_PAGE_${tool} "${PROJECT_BINARY_DIR}/man/${tool}.1")
  configure_file("${PROJECT_SOURCE_DIR}/man/${tool}.1.in" "${MAN_PAGE_${tool}}" @ONLY)
endforeach()
foreach(tool IN LISTS tools)
  install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${tool})
  # Stripped as Debian strips programs: without the compilers' .comment notes.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${tool}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${tool})
endforeach()

# gzip -9n: maximal and without a time stamp, as Debian wants manual pages.
function(add_gzipped_file source output)
  add_custom_command(OUTPUT "${output}"
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh "${source}" "${output}"
    DEPENDS "${source}" VERBATIM)
endfunction()

if(BUNDLE_STATIC_BUILD)
  foreach(tool IN LISTS tools)
    install(FILES "${MAN_PAGE_${tool}}" DESTINATION share/man/man1
            COMPONENT ${tool})
  endforeach()
  # The bundle's copyright file names the commit it was built from (and whether
  # the tree had changes), written anew by every build.
  # LodePNG's run-time package, as the installed liblodepng-dev names it.
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/releases" lodepng-package ${DEBIAN_ARCH}
                  OUTPUT_VARIABLE lodepng_package OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_VARIABLE error ERROR_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "bundle: ${error}")
  endif()
  set(bundle_copyright "${PROJECT_BINARY_DIR}/bundle-copyright")
  add_custom_target(bundle_copyright ALL
    COMMAND "${PROJECT_SOURCE_DIR}/cmake/bundle-copyright.sh" "${PROJECT_SOURCE_DIR}" "${PROJECT_VERSION}"
            "${debian_dir}/bundle-copyright.in" "${bundle_copyright}" "${lodepng_package}"
    BYPRODUCTS "${bundle_copyright}" VERBATIM)
  install(FILES "${bundle_copyright}" DESTINATION share/doc/${CPACK_PACKAGE_NAME} RENAME copyright)
  # Debian's copyright files of what the programs have linked in: the C library,
  # the C++ and GCC run time (libgcc-s1's is usually the same text as
  # libstdc++6's and then shipped once) and LodePNG.
  set(shipped_texts "")
  foreach(doc libc6 libstdc++6 libgcc-s1 ${lodepng_package})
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

  # A changed C library (or C++ or GCC run time, or a start file) relinks the
  # programs, as the bundle's copyright file tells its users to do: the link
  # depends on the content of what it takes from the toolchain, through a list
  # of their SHA-256 sums that every build checks, not on their time stamps
  # (dpkg keeps a package's, and an older file may be put back).
  set(link_inputs "")
  foreach(input libc.a libm.a libstdc++.a libgcc.a libgcc_eh.a crt1.o crti.o crtn.o crtbeginT.o crtend.o)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${input}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "bundle: ${CMAKE_CXX_COMPILER} finds no ${input}")
    endif()
    string(APPEND link_inputs "${path}\n")
  endforeach()
  file(WRITE "${PROJECT_BINARY_DIR}/link-inputs.list" "${link_inputs}")
  set(link_stamp "${PROJECT_BINARY_DIR}/link-inputs.sha256")
  add_custom_target(link_inputs ALL
    COMMAND "${CMAKE_COMMAND}" "-DLIST=${PROJECT_BINARY_DIR}/link-inputs.list" "-DSTAMP=${link_stamp}"
            -P "${PROJECT_SOURCE_DIR}/cmake/link-inputs.cmake"
    BYPRODUCTS "${link_stamp}" VERBATIM)
  add_dependencies(glimmerbox link_inputs)
  add_dependencies(keyjolt link_inputs)
  set_property(TARGET ${tools} APPEND PROPERTY LINK_DEPENDS "${link_stamp}")

  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-board-${DEBIAN_ARCH}")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_SET_DESTDIR OFF)
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
else()
  # The Debian revision says the release the packages were built on, as
  # Debian's own updates do (scripts/releases revision).
  set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/releases" revision
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_RELEASE OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(gz_dir "${PROJECT_BINARY_DIR}/gz")
  set(gz_files "")
  foreach(tool IN LISTS tools)
    add_gzipped_file("${MAN_PAGE_${tool}}" "${gz_dir}/${tool}.1.gz")
    set(PACKAGE "${tool}")
    configure_file("${debian_dir}/changelog.in" "${gz_dir}/${tool}/changelog.Debian" @ONLY)
    add_gzipped_file("${gz_dir}/${tool}/changelog.Debian" "${gz_dir}/${tool}/changelog.Debian.gz")
    list(APPEND gz_files "${gz_dir}/${tool}.1.gz" "${gz_dir}/${tool}/changelog.Debian.gz")

    install(FILES "${gz_dir}/${tool}.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT ${tool})
    # Debian finds completions by the command's name.
    install(FILES "${COMPLETION_${tool}}" DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME ${tool} COMPONENT ${tool})
    # The Debian documentation files go only into the packages.
    install(FILES "${debian_dir}/copyright" "${gz_dir}/${tool}/changelog.Debian.gz"
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${tool} COMPONENT ${tool} EXCLUDE_FROM_ALL)
  endforeach()
  add_custom_target(gzipped_docs ALL DEPENDS ${gz_files})
  install(FILES "${PROJECT_SOURCE_DIR}/examples/60-keyjolt-uinput.rules"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/keyjolt/examples COMPONENT keyjolt EXCLUDE_FROM_ALL)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(CPACK_COMPONENTS_ALL ${tools})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${DEBIAN_ARCH}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends from the programs' needed libraries, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  foreach(tool IN LISTS tools)
    string(TOUPPER "${tool}" component)
    set(CPACK_DEBIAN_${component}_PACKAGE_NAME ${tool})
    set(CPACK_DEBIAN_${component}_FILE_NAME DEB-DEFAULT)
  endforeach()
  set(CPACK_DEBIAN_GLIMMERBOX_DESCRIPTION
      "save the frame of the board's video scaler as PNG
glimmerbox saves the frame that the hardware video scaler of a Tovrik
board is showing as a PNG picture, to a file or to standard output. It
maps the scaler's window of physical memory read-only through /dev/mem,
checks the frame header and copies the picture out.")
  set(CPACK_DEBIAN_KEYJOLT_DESCRIPTION
      "type a text or press one key through a virtual keyboard
keyjolt creates a short-lived uinput virtual keyboard, types a text as a
US keyboard would (with escapes for Enter and Tab) or presses the key of
one browser key code, optionally with Shift, Ctrl or Alt held, and
removes the keyboard again. Only one copy runs at a time.")
endif()

include(CPack)
