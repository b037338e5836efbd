// The one-cell stand-ins against Unicode's own data, as Debian's
// unicode-data package ships it: every glyph of East Asian Ambiguous width
// has a stand-in, no other glyph has one, and every stand-in takes exactly
// one cell (a character of narrow width, then only combining marks).
#include "services/codepage/narrow_glyphs.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "services/codepage/cp437.hpp"
#include "services/codepage/utf8.hpp"

namespace services::codepage {
namespace {

constexpr const char* kEastAsianWidth = "/usr/share/unicode/EastAsianWidth.txt";
constexpr const char* kUnicodeData = "/usr/share/unicode/UnicodeData.txt";

// Code point ranges with their value, as the data files give them.
using Ranges = std::map<char32_t, std::pair<char32_t, std::string>>;

// The value of `code_point` in `ranges`, or `missing`.
std::string Lookup(const Ranges& ranges, char32_t code_point,
                   const std::string& missing) {
  auto it = ranges.upper_bound(code_point);
  if (it == ranges.begin()) return missing;
  --it;
  return code_point <= it->second.first ? it->second.second : missing;
}

// EastAsianWidth.txt: "0000..001F;N  # ..." or "00A1;A  # ...". Code points
// it does not list are N (neutral), which terminals draw one cell wide.
Ranges ReadEastAsianWidth() {
  Ranges ranges;
  std::ifstream in(kEastAsianWidth);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    const std::size_t semicolon = line.find(';');
    if (semicolon == std::string::npos) continue;
    const std::string span = line.substr(0, semicolon);
    std::istringstream value(line.substr(semicolon + 1));
    std::string width;
    value >> width;
    const std::size_t dots = span.find("..");
    const auto first = static_cast<char32_t>(std::stoul(span, nullptr, 16));
    const auto last = dots == std::string::npos
                          ? first
                          : static_cast<char32_t>(
                                std::stoul(span.substr(dots + 2), nullptr, 16));
    ranges[first] = {last, width};
  }
  return ranges;
}

// UnicodeData.txt: "0308;COMBINING DIAERESIS;Mn;..." (one code point a
// line; the ranges of ideographs do not matter here).
Ranges ReadGeneralCategories() {
  Ranges ranges;
  std::ifstream in(kUnicodeData);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string code;
    std::string name;
    std::string category;
    std::getline(fields, code, ';');
    std::getline(fields, name, ';');
    std::getline(fields, category, ';');
    if (code.empty()) continue;
    const auto point = static_cast<char32_t>(std::stoul(code, nullptr, 16));
    ranges[point] = {point, category};
  }
  return ranges;
}

class NarrowGlyphsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    widths_ = new Ranges(ReadEastAsianWidth());
    categories_ = new Ranges(ReadGeneralCategories());
  }
  static void TearDownTestSuite() {
    delete widths_;
    delete categories_;
  }
  void SetUp() override {
    ASSERT_GT(widths_->size(), 1000u)
        << kEastAsianWidth << " missing (scripts/deps.sh installs it)";
    ASSERT_GT(categories_->size(), 10000u)
        << kUnicodeData << " missing (scripts/deps.sh installs it)";
  }
  static std::string Width(char32_t c) { return Lookup(*widths_, c, "N"); }
  static std::string Category(char32_t c) {
    return Lookup(*categories_, c, "Cn");
  }

  static Ranges* widths_;
  static Ranges* categories_;
};

Ranges* NarrowGlyphsTest::widths_ = nullptr;
Ranges* NarrowGlyphsTest::categories_ = nullptr;

TEST_F(NarrowGlyphsTest, ExactlyTheAmbiguousGlyphsHaveAStandIn) {
  int ambiguous = 0;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const char32_t glyph = GlyphCodePoint(byte);
    SCOPED_TRACE("byte " + std::to_string(b) + ", glyph " +
                 std::string(GlyphUtf8(byte)));
    const bool is_ambiguous = Width(glyph) == "A";
    // No glyph of the code page is wide or fullwidth by itself.
    EXPECT_NE(Width(glyph), "W");
    EXPECT_NE(Width(glyph), "F");
    const NarrowStandIn* stand_in = FindNarrowStandIn(byte);
    EXPECT_EQ(stand_in != nullptr, is_ambiguous);
    if (stand_in) {
      EXPECT_EQ(stand_in->byte, byte);
    }
    ambiguous += is_ambiguous;
  }
  EXPECT_EQ(ambiguous, 112);
  EXPECT_EQ(NarrowStandIns().size(), 112u);
}

TEST_F(NarrowGlyphsTest, EveryStandInTakesOneCell) {
  for (const NarrowStandIn& row : NarrowStandIns()) {
    SCOPED_TRACE("byte " + std::to_string(row.byte) + ": " +
                 std::string(row.text));
    EXPECT_FALSE(row.reason.empty());
    std::string_view rest = row.text;
    ASSERT_FALSE(rest.empty());
    bool first = true;
    while (!rest.empty()) {
      const Utf8Decoded decoded = DecodeUtf8(rest);
      ASSERT_EQ(decoded.status, Utf8Decoded::Status::kCodePoint);
      const char32_t c = decoded.code_point;
      if (first) {
        // One cell: a printable character of narrow width.
        EXPECT_GE(c, U'\u0020');
        EXPECT_NE(c, U'\u007F');
        EXPECT_TRUE(Width(c) == "N" || Width(c) == "Na" || Width(c) == "H")
            << "width " << Width(c);
        EXPECT_NE(Category(c)[0], 'M') << "a mark cannot start a cell";
        EXPECT_NE(Category(c)[0], 'C');
      } else {
        // No cell: a combining mark on the character before.
        EXPECT_EQ(Category(c), "Mn")
            << "U+" << std::hex << static_cast<unsigned>(c);
      }
      first = false;
      rest.remove_prefix(decoded.length);
    }
  }
}

TEST_F(NarrowGlyphsTest, StandInsAreNotTheGlyphsThemselves) {
  for (const NarrowStandIn& row : NarrowStandIns()) {
    SCOPED_TRACE(row.byte);
    EXPECT_NE(row.text, GlyphUtf8(row.byte));
  }
}

}  // namespace
}  // namespace services::codepage
