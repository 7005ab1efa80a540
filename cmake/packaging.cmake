# Installation layout and packages of both tools.
#
# Normal configuration: `cpack -G DEB` in the build tree makes two Debian
# packages for the build's architecture (DEBIAN_ARCH, armhf in the cross
# build), glimmerbox and keyjolt. Each holds its program in /usr/bin, its
# gzipped manual page, its bash completion and, in /usr/share/doc/PACKAGE, its
# copyright file and changelog; keyjolt's also an example udev rule.
#
# BOARD_BUNDLE=ON: `cpack -G TGZ` makes the bundle for boards without apt:
# bin/, lib/ with the shared libraries glimmerbox needs (found through the run
# path $ORIGIN/../lib, so the bundle runs wherever it is unpacked) and the
# manual pages, all under one top directory.
option(BOARD_BUNDLE "Install as the self-contained board bundle" OFF)

set(CPACK_PACKAGE_NAME glimmerbox-keyjolt)
set(CPACK_PACKAGE_VENDOR "the glimmerbox and keyjolt developers")
set(PACKAGE_MAINTAINER "glimmerbox and keyjolt developers <tools@tovrik-board.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(tools glimmerbox keyjolt)
set(debian_dir "${PROJECT_SOURCE_DIR}/cmake/debian")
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
  # DT_RPATH rather than DT_RUNPATH: the loader also uses it for the libraries'
  # own dependencies (LodePNG needs libstdc++ and libgcc_s from lib/ too).
  set_target_properties(glimmerbox PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "\$ORIGIN/../lib")
  target_link_options(glimmerbox PRIVATE -Wl,--disable-new-dtags)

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
    install(FILES "${real}" DESTINATION lib RENAME "${soname}" COMPONENT glimmerbox)
  endforeach()

  foreach(tool IN LISTS tools)
    install(FILES "${PROJECT_SOURCE_DIR}/man/${tool}.1" DESTINATION share/man/man1
            COMPONENT ${tool})
  endforeach()
  install(FILES "${debian_dir}/bundle-copyright" DESTINATION share/doc/${CPACK_PACKAGE_NAME}
          RENAME copyright)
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
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-board-${DEBIAN_ARCH}")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_SET_DESTDIR OFF)
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
else()
  set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(gz_dir "${PROJECT_BINARY_DIR}/gz")
  set(gz_files "")
  foreach(tool IN LISTS tools)
    add_gzipped_file("${PROJECT_SOURCE_DIR}/man/${tool}.1" "${gz_dir}/${tool}.1.gz")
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
