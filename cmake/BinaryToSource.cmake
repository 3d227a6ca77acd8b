# cmake -DINPUT=file.bin -DOUTPUT=file.cpp -DSYMBOL=Name -P BinaryToSource.cmake
# Writes the bytes of INPUT as a C++ array `extern "C" const UINT8 Name[]` with
# `extern "C" const UINT32 NameSize`, for data built into a firmware image.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include \"uefi/UefiBaseType.h\"\n\n"
  "extern \"C\" const UINT8 ${SYMBOL}[] = {\n  ${bytes}\n};\n"
  "extern \"C\" const UINT32 ${SYMBOL}Size = ${size};\n")
