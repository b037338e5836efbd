// Code page 437 and Unicode: the glyph of each of the 256 bytes, and the
// byte of a typed character. Pure tables.
#pragma once

#include <optional>
#include <string_view>

namespace services::console {

// The UTF-8 text of the glyph byte `byte` shows: byte 0 a blank, 1..31 the
// CP437 pictures (smiley ... down triangle), 127 the house, 128..255 the
// CP437 table.
std::string_view GlyphUtf8(unsigned char byte);

// The Unicode code point of the glyph of `byte` (0 gives U+0020).
char32_t GlyphCodePoint(unsigned char byte);

// The CP437 byte of a typed Unicode character, if it has one. ASCII maps to
// itself; U+00E4 (a umlaut) gives 0x84; the pictures of 1..31 and 127 map
// back to their bytes.
std::optional<unsigned char> ByteFromCodePoint(char32_t code_point);

}  // namespace services::console
