# cmake -DINPUT=<file> -DOUTPUT=<c file> -DSYMBOL=<name> -P embed_file.cmake
# Writes the file's bytes as a C array `SYMBOL` and its length `SYMBOL_size`.
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" _bytes "${_bytes}")
file(WRITE "${OUTPUT}" "#include <stddef.h>\n#include <stdint.h>\nconst uint8_t ${SYMBOL}[] = {\n${_bytes}\n};\nconst size_t ${SYMBOL}_size = ${_size};\n")
