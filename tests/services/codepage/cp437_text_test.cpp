// Code page 437 text to UTF-8 and back.
#include "services/codepage/cp437_text.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace services::codepage {
namespace {

// Bytes from 0x80 up turn into the characters of the code page, while the lower half passes
// through unchanged. That includes 0x7F, which stays DEL here although the glyph table shows it as
// a house.
TEST(Cp437ToUtf8, UpperHalfBecomesItsCharacters) {
  const struct Case {
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {0x80, "\u00c7"}, {0x81, "\u00fc"}, {0x84, "\u00e4"}, {0x8E, "\u00c4"},
      {0x94, "\u00f6"}, {0x99, "\u00d6"}, {0x9A, "\u00dc"}, {0x9E, "\u20a7"},
      {0x9F, "\u0192"}, {0xA4, "\u00f1"}, {0xA5, "\u00d1"}, {0xA9, "\u2310"},
      {0xB0, "\u2591"}, {0xB3, "\u2502"}, {0xC4, "\u2500"}, {0xC9, "\u2554"},
      {0xDB, "\u2588"}, {0xDF, "\u2580"}, {0xE0, "\u03b1"}, {0xE1, "\u00df"},
      {0xE6, "\u00b5"}, {0xEC, "\u221e"}, {0xF0, "\u2261"}, {0xF9, "\u2219"},
      {0xFA, "\u00b7"}, {0xFC, "\u207f"}, {0xFD, "\u00b2"}, {0xFE, "\u25a0"},
      {0xFF, "\u00a0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(Cp437ToUtf8(std::string(1, static_cast<char>(c.byte))), c.utf8);
  }
  EXPECT_EQ(Cp437ToUtf8("B17.KEY"), "B17.KEY");
  // The length is given because a plain literal would end at the NUL and leave only the A.
  EXPECT_EQ(Cp437ToUtf8(std::string("A\0\x7F", 3)), std::string("A\0\x7F", 3));
}

// Unlike in the glyph table, byte 0 has a character of its own here, so all 256 inserts must
// succeed and the way back has a single answer.
TEST(Cp437ToUtf8, EveryByteHasItsOwnCharacterAndComesBack) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string byte(1, static_cast<char>(b));
    EXPECT_TRUE(
        seen.insert(Cp437CodePoint(static_cast<unsigned char>(b))).second);
    const std::string utf8 = Cp437ToUtf8(byte);
    // The length follows from the code point: 0x80 is U+00C7 and takes two bytes, 0xB0 is U+2591
    // and takes three.
    EXPECT_EQ(utf8.size(),
              b < 0x80 ? 1u
                       : (Cp437CodePoint(static_cast<unsigned char>(b)) < 0x800
                              ? 2u
                              : 3u));
    EXPECT_EQ(Utf8ToCp437(utf8), byte);
  }
}

// A name converts whole or not at all: one character outside the code page, or one ill-formed
// sequence, empties the result even after good characters, as with the a before a cut sequence.
TEST(Utf8ToCp437, HostNamesOutsideTheCodePageHaveNoDosName) {
  // Literals such as "\x8E" "bc" are split because a hex escape would otherwise take the b and c
  // as further digits.
  const struct Case {
    const char* name;
    std::string utf8;
    std::optional<std::string> expected;
  } cases[] = {
      {"ascii", "b17.key", "b17.key"},
      {"umlauts", "\u00c4bc\u00f6",
       "\x8E"
       "bc\x94"},
      {"euro sign", "\u20ac.key", std::nullopt},
      {"latin-1 byte",
       "\xC4"
       "bc",
       std::nullopt},
      {"cut sequence", "a\xC3", std::nullopt},
      {"overlong A", "\xC1\x81", std::nullopt},
      {"overlong slash", "\xE0\x80\xAF", std::nullopt},
      {"surrogate", "\xED\xA0\x80", std::nullopt},
      {"four bytes", "\xF0\x9F\x98\x80", std::nullopt},
      {"stray continuation", "\x80", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToCp437(c.utf8), c.expected);
  }
}

}  // namespace
}  // namespace services::codepage
