// The CP437 glyph table against the code page's known rows, and the
// reverse map of typed characters.
#include "services/codepage/cp437.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "services/codepage/utf8.hpp"
#include "support/unicode_data.hpp"

namespace services::codepage {
namespace {

// The 16 glyphs of each row of the code page, 0x00..0x0F first.
constexpr const char* kRows[16] = {
    " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼",      "►◄↕‼¶§▬↨↑↓→←∟↔▲▼", " !\"#$%&'()*+,-./",
    "0123456789:;<=>?",      "@ABCDEFGHIJKLMNO", "PQRSTUVWXYZ[\\]^_",
    "`abcdefghijklmno",      "pqrstuvwxyz{|}~⌂", "ÇüéâäàåçêëèïîìÄÅ",
    "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ",      "áíóúñÑªº¿⌐¬½¼¡«»", "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧",      "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀", "αßΓπΣσµτΦΘΩδ∞φε∩",
    "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",
};

// Glyphs are collected a row at a time and compared as one string, so one wrong or swapped glyph
// fails its whole row. The byte is row * 16 + column: row 14, column 1 is 225, or 0xE1, the sharp
// s.
TEST(Cp437Test, EveryRowShowsTheCodePagesGlyphs) {
  for (int row = 0; row < 16; ++row) {
    SCOPED_TRACE("row 0x" + std::to_string(row) + "0");
    std::string shown;
    for (int column = 0; column < 16; ++column) {
      shown += GlyphUtf8(static_cast<unsigned char>(row * 16 + column));
    }
    EXPECT_EQ(shown, kRows[row]);
  }
}

TEST(Cp437Test, CodePointAndUtf8AgreeForAllBytes) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    // Must start empty for each byte, because AppendUtf8 adds to what the string already holds.
    std::string encoded;
    AppendUtf8(GlyphCodePoint(static_cast<unsigned char>(b)), &encoded);
    EXPECT_EQ(encoded, GlyphUtf8(static_cast<unsigned char>(b)));
  }
}

// Bytes 0x00 and 0x20 both show a blank. The set therefore starts at byte 1, and a size of 255
// proves that no two of the remaining bytes share a code point.
TEST(Cp437Test, OnlyByteZeroSharesItsGlyph) {
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) {
    seen.insert(GlyphCodePoint(static_cast<unsigned char>(b)));
  }
  EXPECT_EQ(seen.size(), 255u);
  EXPECT_EQ(GlyphCodePoint(0), U' ');
}

// Byte 0 is left out because its glyph is the space, which maps back to 0x20 and not to 0.
TEST(Cp437Test, EveryGlyphMapsBackToItsByte) {
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(ByteFromCodePoint(GlyphCodePoint(static_cast<unsigned char>(b))),
              b);
  }
}

// The reverse map takes more than the table's own glyphs: U+007F and the house both give 0x7F, and
// look-alikes share a byte, as the micro sign and Greek mu do with 0xE6.
TEST(Cp437Test, TypedCharacters) {
  struct Case {
    const char* name;
    char32_t code_point;
    // Empty means the character has no byte. It can't be replaced by 0, which is the valid result
    // for U+0000.
    std::optional<unsigned char> byte;
  };
  const Case cases[] = {
      {"nul", U'\0', 0x00},
      {"ascii letter", U'A', 0x41},
      {"blank", U' ', 0x20},
      {"del", U'\u007F', 0x7F},
      {"a umlaut", U'ä', 0x84},
      {"sharp s", U'ß', 0xE1},
      {"smiley", U'☺', 0x01},
      {"down triangle", U'▼', 0x1F},
      {"house", U'⌂', 0x7F},
      {"no-break space", U'\u00A0', 0xFF},
      {"bullet operator", U'∙', 0xF9},
      {"middle dot", U'·', 0xFA},
      {"micro sign", U'\u00B5', 0xE6},
      {"greek mu", U'\u03BC', 0xE6},
      {"greek beta", U'\u03B2', 0xE1},
      {"ohm sign", U'\u2126', 0xEA},
      {"greek omega", U'\u03A9', 0xEA},
      {"euro sign", U'€', std::nullopt},
      {"a tilde", U'ã', std::nullopt},
      {"latin-1 control", U'\u0085', std::nullopt},
      {"replacement character", U'\uFFFD', std::nullopt},
      {"emoji", U'\U0001F600', std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ByteFromCodePoint(c.code_point), c.byte);
  }
}

TEST(UpperCase, AToZAndTheCodePage437Pairs) {
  const struct Case {
    unsigned char lower, upper;
  } pairs[] = {{'a', 'A'},   {'z', 'Z'},   {0x84, 0x8E},
               {0x94, 0x99}, {0x81, 0x9A}, {0x82, 0x90},
               {0xA4, 0xA5}, {0x86, 0x8F}, {0x87, 0x80}};
  for (const Case& c : pairs) {
    SCOPED_TRACE(static_cast<int>(c.lower));
    EXPECT_EQ(UpperCase(c.lower), c.upper);
    // An upper-case byte must stay as it is, so applying the function twice changes nothing more.
    EXPECT_EQ(UpperCase(c.upper), c.upper);
  }
  // Letters without a pair in the rule, and other bytes, stay.
  for (const int other :
       {0x83, 0xE1, 0x91, 0x92, 0x40, 0x5B, 0x60, 0x7B, 0x00, 0xFF}) {
    // 0x40, 0x5B, 0x60 and 0x7B lie just outside A to Z and a to z, so they catch a range that is
    // off by one.
    SCOPED_TRACE(other);
    const auto byte = static_cast<unsigned char>(other);
    EXPECT_EQ(UpperCase(byte), byte);
  }
  // Exactly the 26 + 7 lower-case letters change.
  int changed = 0;
  // The samples above can't rule out a stray change elsewhere, so all 256 bytes are counted.
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    if (UpperCase(byte) != byte) ++changed;
  }
  EXPECT_EQ(changed, 33);
}

// A byte is a letter exactly when Unicode calls its glyph one (a general
// category L*), for all 256 bytes: the pictures of 1..31 and the symbols
// are none, the accented and Greek letters of the code page are.
TEST(IsLetter, TheBytesWhoseGlyphIsALetter) {
  const test_support::UnicodeData& unicode = test_support::UnicodeData::Get();
  ASSERT_TRUE(unicode.loaded()) << "scripts/deps.sh installs unicode-data";
  int letters = 0;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    SCOPED_TRACE(b);
    const bool letter =
        unicode.GeneralCategory(GlyphCodePoint(byte)).front() == 'L';
    EXPECT_EQ(IsLetter(byte), letter);
    if (letter) ++letters;
  }
  EXPECT_EQ(letters, 52 + 51);
}

}  // namespace
}  // namespace services::codepage
