# SPDX-License-Identifier: MIT
# The Debian architecture of the build (armhf in the cross build) and, with
# DEBIAN_BUILDFLAGS=ON, Debian's build flags for it: CPPFLAGS, CXXFLAGS and
# LDFLAGS as dpkg-buildflags gives them with every hardening feature on (stack
# protector, _FORTIFY_SOURCE, format checks, full RELRO with immediate binding;
# the compiler builds PIE by default). They go in front of the configuration's
# own flags, so a Release build keeps its -O3 -DNDEBUG. Include this before any
# target is defined.
option(DEBIAN_BUILDFLAGS "Build with Debian's hardened build flags" OFF)

if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
  set(DEBIAN_ARCH armhf)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE DEBIAN_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(DEBIAN_ARCH "${CMAKE_SYSTEM_PROCESSOR}")
  endif()
endif()

# Sets OUT_VAR to dpkg-buildflags' value of FLAG for DEBIAN_ARCH, without the
# file-prefix map of the directory it runs in: the flags are one string, where a
# path with a space would be split, and dpkg-buildflags leaves such a map out.
# The callers add the maps as list items (add_compile_options).
function(get_debian_buildflag flag out_var)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "DEB_HOST_ARCH=${DEBIAN_ARCH}"
            DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get ${flag}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${flag} failed (is dpkg-dev installed?)")
  endif()
  string(REGEX REPLACE " *-f(file|debug)-prefix-map=[^ ]*" "" value "${value}")
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

if(DEBIAN_BUILDFLAGS)
  get_debian_buildflag(CPPFLAGS cppflags)
  get_debian_buildflag(CXXFLAGS cxxflags)
  get_debian_buildflag(LDFLAGS ldflags)
  message(STATUS "Debian build flags for ${DEBIAN_ARCH}: ${cppflags} ${cxxflags} ${ldflags}")
  # Plain variables over the cached ones: a new configure run starts afresh.
  set(CMAKE_CXX_FLAGS "${cppflags} ${cxxflags} ${CMAKE_CXX_FLAGS}")
  add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.")
  foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS "${ldflags} ${CMAKE_${kind}_LINKER_FLAGS}")
  endforeach()
endif()
