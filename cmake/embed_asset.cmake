# Writes OUTPUT, a C++ header that holds the text of INPUT as the character
# array SYMBOL (a raw string literal). Run with cmake -P.
file(READ "${INPUT}" content)
string(FIND "${content}" ")ts_asset\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's closing sequence")
endif()
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}" "// Made at build time from ${name}; edit that file instead.\n#pragma once\n\ninline constexpr char ${SYMBOL}[] = R\"ts_asset(${content})ts_asset\";\n")
