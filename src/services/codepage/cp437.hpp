// Code page 437: the glyph of each of the 256 bytes, the byte of a typed
// character, the letters and their upper case. Shared by the console (glyphs,
// keys) and the file services (names on the host). Pure tables; no locale,
// no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace services::codepage {

// The UTF-8 text of the glyph byte `byte` shows: byte 0 a blank, 1..31 the
// CP437 pictures (smiley ... down triangle), 32..126 ASCII, 127 the house,
// 128..255 the CP437 table, 255 a no-break space. The view points into a
// static table and stays valid for the whole run.
std::string_view GlyphUtf8(unsigned char byte);

// The Unicode code point of the glyph of `byte` (0 gives U+0020).
char32_t GlyphCodePoint(unsigned char byte);

// The CP437 byte of a typed Unicode character, if it has one:
// - U+0000..U+007F map to themselves (U+0020 to 0x20, not to byte 0);
// - every other glyph of the table maps back to its byte: the pictures to
//   1..31, U+2302 to 127, U+00E4 (a umlaut) to 0x84, U+00A0 (no-break space)
//   to 0xFF, U+2219 (bullet operator) to 0xF9 and U+00B7 (middle dot) to
//   0xFA;
// - a few look-alikes the table is commonly read as map to the same byte:
//   U+03B2 beta to 0xE1, U+03BC mu to 0xE6, U+2126 ohm to 0xEA, U+2211
//   n-ary sum to 0xE4, U+2205 empty set and U+03D5 phi to 0xED, U+2208
//   element-of to 0xEE.
std::optional<unsigned char> ByteFromCodePoint(char32_t code_point);

// The upper-case partner of a letter: a..z give A..Z, and the code page 437
// letters that have a partner, 0x84 ä, 0x94 ö, 0x81 ü, 0x82 é, 0xA4 ñ,
// 0x86 å, 0x87 ç, give 0x8E Ä, 0x99 Ö, 0x9A Ü, 0x90 É, 0xA5 Ñ, 0x8F Å,
// 0x80 Ç. Every other byte gives itself.
unsigned char UpperCase(unsigned char byte);
// The text with every byte put through UpperCase.
std::string UpperCased(std::string_view cp437);

// Whether the glyph of `byte` is a letter: A..Z, a..z and the code page's
// accented, Greek and other letters (0x80..0x9A, 0x9F, 0xA0..0xA7,
// 0xE0..0xEB, 0xED, 0xEE, 0xFC), exactly the bytes whose glyph Unicode
// calls a letter.
bool IsLetter(unsigned char byte);

}  // namespace services::codepage
