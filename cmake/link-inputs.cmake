# SPDX-License-Identifier: MIT
# cmake -DLIST=FILE -DSTAMP=FILE -P link-inputs.cmake
# Writes the SHA-256 of each file that LIST names (one a line) into STAMP, and
# touches STAMP only when one of them changed: what links them depends on
# their content, not on their time stamps.
file(STRINGS "${LIST}" inputs)
set(text "")
foreach(input IN LISTS inputs)
  file(SHA256 "${input}" digest)
  string(APPEND text "${digest}  ${input}\n")
endforeach()
file(WRITE "${STAMP}.new" "${text}")
file(COPY_FILE "${STAMP}.new" "${STAMP}" ONLY_IF_DIFFERENT)
file(REMOVE "${STAMP}.new")
