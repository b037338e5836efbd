// The code pages against glibc's iconv, byte by byte, and against the
// characters they are known to hold; their names on the command line;
// the glyphs, stand-ins and typed characters of the console; and what
// kind of character each byte is, against Unicode's own data.
#include "services/codepage/code_page.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/codepage/cp437.hpp"
#include "services/codepage/cp437_text.hpp"
#include "services/codepage/narrow_glyphs.hpp"
#include "services/codepage/utf8.hpp"
#include "support/unicode_data.hpp"

namespace services::codepage {
namespace {

// What glibc's iconv makes of one byte in the code page: its UTF-8, or
// nothing when the code page leaves the byte undefined.
std::optional<std::string> IconvUtf8(int number, unsigned char byte) {
  const std::string name = "CP" + std::to_string(number);
  iconv_t converter = iconv_open("UTF-8", name.c_str());
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1)) << name;
  char in_byte = static_cast<char>(byte);
  char* in = &in_byte;
  std::size_t in_left = 1;
  char out_bytes[8];
  char* out = out_bytes;
  std::size_t out_left = sizeof out_bytes;
  const std::size_t done = iconv(converter, &in, &in_left, &out, &out_left);
  const int error = errno;
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1)) {
    EXPECT_EQ(error, EILSEQ) << name << " byte " << int{byte};
    return std::nullopt;
  }
  return std::string(out_bytes, sizeof out_bytes - out_left);
}

std::string OneByte(int b) { return std::string(1, static_cast<char>(b)); }

TEST(CodePageTest, TheCodePagesKnownInTheirOrder) {
  std::vector<int> numbers;
  for (const CodePage page : CodePage::All()) numbers.push_back(page.number());
  EXPECT_EQ(numbers, (std::vector<int>{437, 737, 775, 850, 852, 855, 857, 858,
                                       860, 861, 862, 863, 865, 866, 869}));
  EXPECT_EQ(CodePage().number(), 437);
  EXPECT_EQ(CodePage::OfNumber(850)->name(), "850");
  EXPECT_FALSE(CodePage::OfNumber(864).has_value());
  EXPECT_FALSE(CodePage::OfNumber(1252).has_value());
}

// Every byte of every code page decodes exactly as iconv decodes it; the
// bytes iconv refuses are the undefined ones, and none else. Prints the
// table of what was compared.
TEST(CodePageTest, EveryByteDecodesAsIconvDecodesIt) {
  const std::map<int, std::set<int>> kUndefined = {
      {857, {0xD5, 0xE7, 0xF2}},
      {869, {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x87, 0x93, 0x94}},
  };
  std::printf("code page  bytes 128..255 as iconv  undefined (U+FFFD)\n");
  for (const CodePage page : CodePage::All()) {
    SCOPED_TRACE(page.number());
    int same = 0;
    std::string undefined;
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(b);
      const auto byte = static_cast<unsigned char>(b);
      const std::optional<std::string> expected =
          IconvUtf8(page.number(), byte);
      if (expected) {
        EXPECT_TRUE(page.Defined(byte));
        EXPECT_EQ(page.Utf8(byte), *expected);
        EXPECT_EQ(page.ToUtf8(OneByte(b)), *expected);
        std::string encoded;
        AppendUtf8(page.CodePoint(byte), &encoded);
        EXPECT_EQ(encoded, *expected);
        same += b >= 0x80 && page.Utf8(byte) == *expected;
      } else {
        EXPECT_FALSE(page.Defined(byte));
        EXPECT_EQ(page.CodePoint(byte), U'\uFFFD');
        EXPECT_EQ(page.Utf8(byte), "\uFFFD");
        EXPECT_EQ(page.ScriptOf(byte), Script::kUndefined);
        char hex[8];
        std::snprintf(hex, sizeof hex, " %02X", b);
        undefined += hex;
      }
      const auto listed = kUndefined.find(page.number());
      EXPECT_EQ(!expected,
                listed != kUndefined.end() && listed->second.count(b) != 0);
    }
    std::printf("%9d  %3d of %3zu defined       %s\n", page.number(), same,
                128 - undefined.size() / 3,
                undefined.empty() ? "none" : undefined.c_str() + 1);
  }
}

// Characters the code pages are known to hold, so that a build machine
// whose iconv said otherwise would be caught.
TEST(CodePageTest, KnownCharactersOfEachCodePage) {
  const struct Case {
    int number;
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {437, 0x8E, "Ä"}, {437, 0xE0, "α"}, {437, 0xE1, "ß"}, {437, 0xC6, "╞"},
      {737, 0x80, "Α"}, {737, 0x98, "α"}, {737, 0xAA, "ς"}, {737, 0xE1, "ά"},
      {775, 0x80, "Ć"}, {775, 0xE0, "Ó"}, {850, 0xE0, "Ó"}, {850, 0xC6, "ã"},
      {850, 0xB5, "Á"}, {850, 0x9B, "ø"}, {850, 0xD5, "ı"}, {850, 0xE4, "õ"},
      {852, 0x9D, "Ł"}, {852, 0xE6, "Š"}, {852, 0xFD, "ř"}, {855, 0x80, "ђ"},
      {857, 0x8D, "ı"}, {857, 0x98, "İ"}, {858, 0xD5, "€"}, {860, 0x84, "ã"},
      {861, 0x8B, "Ð"}, {862, 0x80, "א"}, {862, 0x9A, "ת"}, {863, 0x84, "Â"},
      {865, 0x9B, "ø"}, {865, 0xAF, "¤"}, {866, 0x80, "А"}, {866, 0xE0, "р"},
      {866, 0xF0, "Ё"}, {866, 0xFC, "№"}, {869, 0x86, "Ά"}, {869, 0xA4, "Α"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " byte " + std::to_string(c.byte));
    EXPECT_EQ(CodePage::OfNumber(c.number)->Utf8(c.byte), c.utf8);
  }
}

// Below 128 every code page is ASCII, control bytes and DEL included, as
// the text forms have always had them; the 437 table is the one of its
// own library.
TEST(CodePageTest, AsciiAndControlBytesStayThemselves) {
  for (const CodePage page : CodePage::All()) {
    SCOPED_TRACE(page.number());
    for (int b = 0; b < 128; ++b) {
      EXPECT_EQ(page.CodePoint(static_cast<unsigned char>(b)),
                static_cast<char32_t>(b));
      EXPECT_EQ(page.Utf8(static_cast<unsigned char>(b)), OneByte(b));
    }
    const std::string controls("A\0\t\x1A\x7F z", 7);
    EXPECT_EQ(page.ToUtf8(controls), controls);
  }
  const CodePage cp437;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(cp437.CodePoint(static_cast<unsigned char>(b)),
              Cp437CodePoint(static_cast<unsigned char>(b)));
  }
}

TEST(CodePageTest, TextIsAppendedAndItsUndefinedBytesCounted) {
  const struct Case {
    const char* name;
    int number;
    std::string bytes;
    std::string utf8;
    std::size_t undefined;
  } cases[] = {
      {"ascii alone", 850, "Rua Augusta 100", "Rua Augusta 100", 0},
      {"empty", 850, "", "", 0},
      {"850 name", 850,
       "Jo\xC6o Gon\x87"
       "alves \xE0scar",
       "João Gonçalves Óscar", 0},
      {"the same bytes in 437", 437,
       "Jo\xC6o Gon\x87"
       "alves \xE0scar",
       "Jo╞o Gonçalves αscar", 0},
      {"866 name", 866, "\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2",
       "Иван Петров", 0},
      {"857 undefined bytes", 857,
       "A\xD5"
       "B\xE7\xF2",
       "A\uFFFDB\uFFFD\uFFFD", 3},
      {"869 undefined and defined", 869, "\x80\x86\x87", "\uFFFDΆ\uFFFD", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CodePage page = *CodePage::OfNumber(c.number);
    std::string out = "kept|";
    EXPECT_EQ(page.AppendAsUtf8(c.bytes, &out), c.undefined);
    EXPECT_EQ(out, "kept|" + c.utf8);
    EXPECT_EQ(page.ToUtf8(c.bytes), c.utf8);
    EXPECT_EQ(page.UndefinedBytes(c.bytes), c.undefined);
  }
}

TEST(CodePageTest, NamesOnTheCommandLine) {
  const struct Case {
    const char* text;
    std::optional<int> number;
  } cases[] = {
      {"850", 850},
      {"cp850", 850},
      {"CP850", 850},
      {"Cp850", 850},
      {"ibm850", 850},
      {"IBM850", 850},
      {"iBm850", 850},
      {"437", 437},
      {"cp437", 437},
      {"cp737", 737},
      {"ibm737", 737},
      {"866", 866},
      {"869", 869},
      {"", std::nullopt},
      {"cp", std::nullopt},
      {"ibm", std::nullopt},
      {"8500", std::nullopt},
      {"0850", std::nullopt},
      {"85", std::nullopt},
      {" 850", std::nullopt},
      {"850 ", std::nullopt},
      {"cp 850", std::nullopt},
      {"cp-850", std::nullopt},
      {"cpcp850", std::nullopt},
      {"ibmcp850", std::nullopt},
      {"864", std::nullopt},
      {"1252", std::nullopt},
      {"windows-1252", std::nullopt},
      {"utf-8", std::nullopt},
      {"latin1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    const std::optional<CodePage> page = CodePage::Named(c.text);
    ASSERT_EQ(page.has_value(), c.number.has_value());
    if (page) {
      EXPECT_EQ(page->number(), *c.number);
    }
  }
  EXPECT_EQ(CodePage::UnknownNameText(),
            "not a code page known here: 437, 737, 775, 850, 852, 855, 857, "
            "858, 860, 861, 862, 863, 865, 866 or 869 (written 850, cp850 or "
            "ibm850)");
}

// The console's glyphs: 437 exactly its own table; every other code page
// the same pictures, ASCII and house below 128 and its own characters
// above; the stand-in of each glyph from the one table of stand-ins.
TEST(CodePageTest, GlyphsAreThoseOfADosScreenWithTheCodePageLoaded) {
  for (const CodePage page : CodePage::All()) {
    SCOPED_TRACE(page.number());
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(b);
      const auto byte = static_cast<unsigned char>(b);
      const char32_t glyph = page.GlyphCodePoint(byte);
      EXPECT_EQ(glyph, b < 0x80 ? GlyphCodePoint(byte) : page.CodePoint(byte));
      std::string encoded;
      AppendUtf8(glyph, &encoded);
      EXPECT_EQ(page.GlyphUtf8(byte), encoded);
      EXPECT_EQ(page.GlyphStandIn(byte), FindNarrowStandIn(glyph));
      if (page == CodePage()) {
        EXPECT_EQ(page.GlyphUtf8(byte), GlyphUtf8(byte));
      }
    }
  }
  const CodePage cp850 = *CodePage::OfNumber(850);
  EXPECT_EQ(cp850.GlyphUtf8(0xC6), "ã");
  EXPECT_EQ(cp850.GlyphUtf8(0x01), "☺");
  EXPECT_EQ(cp850.GlyphUtf8(0x7F), "⌂");
  EXPECT_EQ(cp850.GlyphUtf8(0x00), " ");
  EXPECT_EQ(CodePage::OfNumber(857)->GlyphUtf8(0xD5), "\uFFFD");
}

TEST(CodePageTest, TypedCharactersBecomeTheirBytes) {
  const struct Case {
    int number;
    const char* typed;
    std::optional<unsigned char> byte;
  } cases[] = {
      {850, "ã", 0xC6},         {850, "Ó", 0xE0}, {850, "ø", 0x9B},
      {850, "ä", 0x84},         {850, "A", 'A'},  {850, "\x7F", 0x7F},
      {850, "§", 0xF5},  // the code page's own, not Ctrl+U's picture
      {850, "¶", 0xF4},         {850, "☺", 0x01},  // a picture 850 has not
      {850, "♪", 0x0D},         {850, "⌂", 0x7F}, {850, "α", std::nullopt},
      {850, "β", std::nullopt},  // 437's look-alike of its sharp s only
      {850, "€", std::nullopt}, {858, "€", 0xD5}, {857, "\uFFFD", std::nullopt},
      {866, "ж", 0xA6},         {866, "Ё", 0xF0}, {866, "ã", std::nullopt},
      {737, "ω", 0xE0},         {862, "ש", 0x99}, {437, "ã", std::nullopt},
      {437, "§", 0x15},         {437, "β", 0xE1}, {437, "ä", 0x84},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " " + c.typed);
    const Utf8Decoded decoded = DecodeUtf8(c.typed);
    ASSERT_EQ(decoded.status, Utf8Decoded::Status::kCodePoint);
    EXPECT_EQ(CodePage::OfNumber(c.number)->ByteOfTyped(decoded.code_point),
              c.byte);
  }
  // Every glyph of a byte but 0 types that byte again, except a picture
  // whose character the code page holds above 127 too.
  for (const CodePage page : CodePage::All()) {
    SCOPED_TRACE(page.number());
    for (int b = 1; b < 256; ++b) {
      SCOPED_TRACE(b);
      const auto byte = static_cast<unsigned char>(b);
      if (!page.Defined(byte)) continue;
      const std::optional<unsigned char> typed =
          page.ByteOfTyped(page.GlyphCodePoint(byte));
      ASSERT_TRUE(typed.has_value());
      if (*typed != byte) {
        EXPECT_LT(b, 0x80);
        EXPECT_GE(*typed, 0x80);
        EXPECT_EQ(page.GlyphCodePoint(*typed), page.GlyphCodePoint(byte));
      }
    }
  }
}

// A byte is a letter exactly when Unicode's general category of its
// character says so; and the letters' scripts are those of the code
// pages' alphabets.
TEST(CodePageTest, KindsOfCharacterAgreeWithUnicode) {
  const test_support::UnicodeData& data = test_support::UnicodeData::Get();
  ASSERT_TRUE(data.loaded()) << "scripts/deps.sh installs unicode-data";
  for (const CodePage page : CodePage::All()) {
    SCOPED_TRACE(page.number());
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(b);
      const auto byte = static_cast<unsigned char>(b);
      if (!page.Defined(byte)) continue;
      const bool letter = data.GeneralCategory(page.CodePoint(byte))[0] == 'L';
      const Script script = page.ScriptOf(byte);
      EXPECT_EQ(script != Script::kNone, letter);
      EXPECT_NE(script, Script::kUndefined);
    }
  }
  const struct Case {
    int number;
    unsigned char byte;
    Script script;
  } cases[] = {
      {437, 'a', Script::kLatin},      {437, '1', Script::kNone},
      {437, 0x09, Script::kNone},      {437, 0x81, Script::kLatin},
      {437, 0xA6, Script::kLatin},     {437, 0xE0, Script::kGreek},
      {437, 0xE1, Script::kLatin},     {437, 0xE6, Script::kCommon},
      {437, 0x9B, Script::kNone},      {437, 0xCD, Script::kNone},
      {437, 0xB0, Script::kNone},      {850, 0xE0, Script::kLatin},
      {850, 0xC6, Script::kLatin},     {866, 0xA6, Script::kCyrillic},
      {737, 0x80, Script::kGreek},     {862, 0x80, Script::kHebrew},
      {857, 0xD5, Script::kUndefined}, {869, 0x80, Script::kUndefined},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " byte " + std::to_string(c.byte));
    EXPECT_EQ(CodePage::OfNumber(c.number)->ScriptOf(c.byte), c.script);
  }
}

}  // namespace
}  // namespace services::codepage
