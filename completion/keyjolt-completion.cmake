# SPDX-License-Identifier: MIT
# cmake -DCODES=FILE -DCXX=COMPILER -DTEMPLATE=FILE -DOUTPUT=FILE -P this
# Writes keyjolt's bash completion: TEMPLATE with @KEYJOLT_KEY_NAMES@ replaced
# by one "[CODE]=NAME" line per line "CODE KEY" of CODES, where NAME is the
# KEY_ constant that <linux/input-event-codes.h>, as COMPILER sees it, gives
# the value KEY.
execute_process(COMMAND "${CXX}" -E -dM -include linux/input-event-codes.h -x c++ /dev/null
                OUTPUT_VARIABLE defines RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CXX} cannot read linux/input-event-codes.h")
endif()
# Only numeric definitions; aliases defined as another KEY_ name do not match.
string(REGEX MATCHALL "#define KEY_[A-Z0-9_]+ [0-9]+\n" definitions "${defines}")
foreach(definition IN LISTS definitions)
  string(REGEX MATCH "(KEY_[A-Z0-9_]+) ([0-9]+)" _ "${definition}")
  if(NOT DEFINED name_of_${CMAKE_MATCH_2})
    set(name_of_${CMAKE_MATCH_2} "${CMAKE_MATCH_1}")
  endif()
endforeach()

file(STRINGS "${CODES}" lines)
if(NOT lines)
  message(FATAL_ERROR "${CODES} lists no key codes")
endif()
set(entries "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([0-9]+) ([0-9]+)$")
    message(FATAL_ERROR "${CODES}: unexpected line '${line}'")
  endif()
  if(NOT DEFINED name_of_${CMAKE_MATCH_2})
    message(FATAL_ERROR "no KEY_ name for key code ${CMAKE_MATCH_2}")
  endif()
  string(APPEND entries "    [${CMAKE_MATCH_1}]=${name_of_${CMAKE_MATCH_2}}\n")
endforeach()

file(READ "${TEMPLATE}" text)
string(REPLACE "@KEYJOLT_KEY_NAMES@\n" "${entries}" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
