# Concatenates text files into one NUL-terminated C string in a named section,
# reached through a pointer stored just ahead of it.
# Usage: cmake -DOUTPUT=f.cpp -DSYMBOL=name -DSECTION=.sec -DINPUTS="a|b" -P embed_text.cmake
# A final line feed of the last file is dropped, so a text may end without one.
set(text "")
string(REPLACE "|" ";" INPUTS "${INPUTS}")
foreach(input IN LISTS INPUTS)
  file(READ "${input}" part)
  string(APPEND text "${part}")
endforeach()
string(REGEX REPLACE "\n$" "" text "${text}")
file(WRITE "${OUTPUT}.txt" "${text}")
file(READ "${OUTPUT}.txt" hex HEX)
file(REMOVE "${OUTPUT}.txt")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
"// Generated from the shader sources at build time; do not edit.\n"
"#include \"sections.h\"\n"
"extern const char ${SYMBOL}Chars[];\n"
"extern const char* const ${SYMBOL};\n"
"SECTION_DATA(\"${SECTION}\") const char* const ${SYMBOL} = ${SYMBOL}Chars;\n"
"SECTION_DATA(\"${SECTION}\") const char ${SYMBOL}Chars[] = {\n${bytes}0};\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
