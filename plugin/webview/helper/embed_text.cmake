# Writes the text of INPUT into the C++ header OUTPUT as NAME, a constexpr
# NUL-terminated char array, so that a script kept as a file of its own in the
# source tree is built into a program. The file's leading comment lines (and
# one blank line after them) are the source's alone and are left out.
# REQUIRE, when given, is text the file must hold (a placeholder the program
# fills in); the build stops if it is missing.
#   cmake -DINPUT=in.js -DOUTPUT=out.h -DNAME=name [-DREQUIRE=text] -P embed_text.cmake
file(READ "${INPUT}" text)
if(DEFINED REQUIRE AND NOT REQUIRE STREQUAL "")
  string(FIND "${text}" "${REQUIRE}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${INPUT} does not hold ${REQUIRE}")
  endif()
endif()
string(REGEX MATCH "^(//[^\n]*\n)*\n?" header "${text}")
string(LENGTH "${header}" skip)
file(READ "${INPUT}" hex OFFSET ${skip} HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REPEAT "'[^']*'," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
get_filename_component(source "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp" "// Generated from ${source} by embed_text.cmake: edit that file.\n#pragma once\n\ninline constexpr char ${NAME}[] = {\n    ${bytes}'\\0'};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
