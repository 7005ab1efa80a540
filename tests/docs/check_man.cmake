# SPDX-License-Identifier: MIT
# Checks one manual page: `mandoc -T lint -W warning` and groff, rendering it
# for a terminal as man(1) does, print nothing, and each paragraph of the rendered text has its quotation
# marks in pairs (a quote that opens a macro argument silently disappears), and
# its title line carries the project's version.
# cmake -DSOURCE_DIR=path -DMANDOC=path -DGROFF=path -DPAGE=path -DVERSION=x.y.z -P check_man.cmake
set(failed FALSE)

# Without mandoc or groff: a failure in CI, a skip elsewhere (scripts/packages;
# the test's SKIP_REGULAR_EXPRESSION).
execute_process(COMMAND "${SOURCE_DIR}/scripts/packages" missing mandoc groff OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${out}")
endif()

file(STRINGS ${PAGE} title REGEX "^\\.TH ")
if(NOT title MATCHES " \"[a-z]+ ${VERSION}\" ")
  message(SEND_ERROR "the title line does not name version ${VERSION}: ${title}")
endif()

# Runs a checker that must print nothing and end with status 0.
function(expect_silent what)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
    message(SEND_ERROR "${what} (status ${rc}):\n${out}")
  endif()
endfunction()

expect_silent("mandoc -T lint -W warning" ${MANDOC} -T lint -W warning ${PAGE})
# As man(1) renders it on an 80-column terminal (groff's default line length
# for one): -t runs tbl, as man does for a page that asks for it, and -Tutf8
# makes one long page, where groff warns of what its printed pages hide (a
# table's text block that does not fit).
expect_silent("groff -man -t -Tutf8 -ww -z" ${GROFF} -man -t -Tutf8 -ww -z ${PAGE})

# In ASCII output both kinds of double quotation mark become '"'. Bold and
# underline come as overstrikes (a character, a backspace, a character).
execute_process(COMMAND ${MANDOC} -T ascii -O width=78 ${PAGE} OUTPUT_VARIABLE text
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "mandoc -T ascii failed with status ${rc}")
endif()
string(ASCII 8 backspace)
string(REGEX REPLACE "[^\n]${backspace}" "" text "${text}")
# Paragraphs are separated by empty lines; a ';' in the text would split the
# list, so it stands aside as another byte meanwhile.
string(ASCII 1 semicolon)
string(REPLACE ";" "${semicolon}" text "${text}")
string(REPLACE "\n\n" ";" paragraphs "${text}")
foreach(paragraph IN LISTS paragraphs)
  string(REPLACE "${semicolon}" ";" paragraph "${paragraph}")
  string(REGEX MATCHALL "\"" quotes "${paragraph}")
  list(LENGTH quotes count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(SEND_ERROR "a quotation mark is missing in the rendered paragraph:\n${paragraph}")
  endif()
endforeach()
