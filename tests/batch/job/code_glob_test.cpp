// The globs of --exclude against billing codes as the batch makes them
// (code page 437, upper-cased): every element, letter case ignored by the
// code page's own rules, the classes kept, and the globs refused.
#include "batch/job/code_glob.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "services/codepage/cp437.hpp"

namespace batch {
namespace {

// A glob and a code, each given in code page 437 bytes.
struct Case {
  const char* glob;
  const char* code;
  bool matches;
};

constexpr Case kCases[] = {
    // Bytes, "?" and "*".
    {"B17", "B17", true},
    {"B17", "B170", false},
    {"B1?", "B17", true},
    {"B1?", "B1", false},
    {"*", "", true},
    {"*", "B17", true},
    {"B*", "B", true},
    {"*7", "B17", true},
    {"*1*7*", "B17", true},
    {"*1*8*", "B17", false},
    {"**B", "AB", true},
    {"A*B*C", "AXBYBZC", true},
    {"A*B*C", "AXBYBZ", false},
    // Letter case: a glob in lower case matches the upper-cased code, the
    // code page's letters with a partner too (0x84 and 0x8E, ä and Ä).
    {"b17", "B17", true},
    {"test*", "TEST1", true},
    {"\x84*",
     "\x8E"
     "RGER",
     true},
    {"\x8E*",
     "\x8E"
     "RGER",
     true},
    // A letter the program does not upper-case is only itself (0x83 â).
    {"\x83*",
     "\x83"
     "LE",
     true},
    {"A*",
     "\x83"
     "LE",
     false},
    // Classes, which upper-casing once broke: "[[:DIGIT:]]" is none.
    {"[[:digit:]]*", "2019", true},
    {"[[:digit:]]*", "A2019", false},
    {"[![:digit:]]*", "A2019", true},
    {"[^[:digit:]]*", "2019", false},
    {"[[:alpha:]]*", "B17", true},
    {"[[:alpha:]]*",
     "\x8E"
     "RGER",
     true},
    {"[[:alpha:]]*",
     "\xE1"
     "X",
     true},  // ß, a letter with no case
    {"[[:alpha:]]*",
     "\xB0"
     "X",
     false},  // a shade block, no letter
    {"[[:alnum:]]*", "7", true},
    {"[[:lower:]]17", "B17", true},
    {"[[:upper:]]17", "B17", true},
    {"[[:lower:]]*", "\x83", false},  // â has no case to the program
    {"[[:xdigit:]][[:xdigit:]]", "FF", true},
    {"[[:xdigit:]]", "G", false},
    {"*[[:punct:]]*", "A-B", true},
    {"*[[:punct:]]*", "AB", false},
    {"*[[:space:]]*", "A B", true},
    {"*[[:blank:]]*", "A\tB", true},
    {"[[:cntrl:]]", "\x01", true},
    {"[[:graph:]]", " ", false},
    {"[[:print:]]", " ", true},
    // Bytes and ranges in brackets, letter case ignored in a range too.
    {"[ab]17", "B17", true},
    {"[!ab]17", "B17", false},
    {"[a-c]17", "B17", true},
    {"[A-C]17", "D17", false},
    {"[]]", "]", true},
    {"[!]]", "]", false},
    {"[a-]", "-", true},
    {"[0-9][0-9][0-9][0-9]", "2019", true},
    // A "[" that nothing closes is only a "["; a backslash quotes.
    {"[B17", "[B17", true},
    {"\\*", "*", true},
    {"\\*", "B", false},
    {"[\\]]", "]", true},
};

TEST(GlobMatches, EveryElementIgnoringCase) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.glob) + " against " + c.code);
    EXPECT_EQ(GlobProblem(c.glob), std::nullopt);
    EXPECT_EQ(GlobMatches(c.glob, c.code), c.matches);
  }
}

// The locale's letters and classes play no part: under a locale that would
// take 0xE4 for a letter of its own, a code page 437 byte keeps its
// meaning (0xE4 is the sigma, Σ, a letter; 0xB0 a shade, none).
TEST(GlobMatches, TheLocaleIsNeverAsked) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "C.UTF-8", "en_US.ISO-8859-1", "de_DE"}) {
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    SCOPED_TRACE(locale);
    EXPECT_TRUE(GlobMatches("[[:alpha:]]", "\xE4"));
    EXPECT_FALSE(GlobMatches("[[:alpha:]]", "\xB0"));
    EXPECT_TRUE(GlobMatches("\x84", "\x8E"));
  }
  std::setlocale(LC_ALL, before.c_str());
}

// Every byte's class against its definition in the code page: a letter is
// in alpha and alnum, a digit in digit, alnum and xdigit, never both.
TEST(GlobMatches, EveryByteInItsClasses) {
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string code(1, static_cast<char>(b));
    const auto byte = static_cast<unsigned char>(b);
    const bool letter = services::codepage::IsLetter(byte);
    const bool digit = b >= '0' && b <= '9';
    EXPECT_EQ(GlobMatches("[[:alpha:]]", code), letter);
    EXPECT_EQ(GlobMatches("[[:digit:]]", code), digit);
    EXPECT_EQ(GlobMatches("[[:alnum:]]", code), letter || digit);
    // Every byte is in exactly one of punct, alnum, cntrl and the blanks
    // (the blank, 0xFF and the space controls).
    const int classes =
        GlobMatches("[[:punct:]]", code) + GlobMatches("[[:alnum:]]", code) +
        GlobMatches("[[:cntrl:]]", code) + (b == ' ' || b == 0xFF);
    EXPECT_EQ(classes, 1);
  }
}

TEST(GlobProblem, AClassThatDoesNotExist) {
  EXPECT_EQ(GlobProblem("[[:digits:]]*"), "no character class [:digits:]");
  EXPECT_EQ(GlobProblem("A[[:Alpha:]]"), "no character class [:Alpha:]");
  // Not a class: no bracket expression closes them.
  EXPECT_EQ(GlobProblem("[[:digits:]"), std::nullopt);
  EXPECT_EQ(GlobProblem("\\[[[:x:]]"), "no character class [:x:]");
  EXPECT_EQ(GlobProblem("[a-z]*"), std::nullopt);
}

}  // namespace
}  // namespace batch
