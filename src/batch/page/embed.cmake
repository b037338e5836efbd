# Writes a C++ source that holds the bytes of one file as a character
# array and its view, so the page's markup and styles stay files of their
# own and the program carries them without reading anything at run time.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=kName -DHEADER=batch/x.hpp
#         -P embed.cmake
# The array is declared in HEADER as
#   extern const std::string_view NAME;
# Every byte is written as a \xNN escape, 32 to a line: no byte of the file
# can end the literal or form a trigraph, and the text the compiler sees
# is the file's bytes exactly.
foreach(var INPUT OUTPUT NAME HEADER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed.cmake: ${var} not given")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
set(lines "")
foreach(at RANGE 0 ${digits} 64)
  string(SUBSTRING "${hex}" ${at} 64 piece)
  if(piece STREQUAL "")
    break()
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" piece "${piece}")
  string(APPEND lines "    \"${piece}\"\n")
endforeach()
get_filename_component(source "${INPUT}" NAME)
set(text "// Generated from ${source} by embed.cmake; edit that file instead.\n")
string(APPEND text "#include \"${HEADER}\"\n\nnamespace {\n")
string(APPEND text "const char kBytes[${size} + 1] =\n${lines}    \"\";\n")
string(APPEND text "}  // namespace\n\n")
string(APPEND text "const std::string_view ${NAME}(kBytes, ${size});\n")
# Written only when the text changes, so an unchanged file builds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
