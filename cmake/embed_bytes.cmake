# cmake -DINPUT=FILE -DOUTPUT=HEADER -DNAME=SYMBOL -P embed_bytes.cmake
# Writes a header that holds the bytes of FILE as `inline constexpr uint8_t SYMBOL[]`.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp "// Made at build time from ${INPUT}.\n#pragma once\n#include <cstdint>\n"
  "inline constexpr uint8_t ${NAME}[] = {${bytes}};\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
