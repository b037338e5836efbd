// The one-cell stand-ins against Unicode's own data, as Debian's
// unicode-data package ships it: every glyph of East Asian Ambiguous width
// of every code page has a stand-in, no other glyph has one, and every
// stand-in takes exactly one cell (a character of narrow width, then only
// combining marks).
#include "services/codepage/narrow_glyphs.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "services/codepage/code_page.hpp"
#include "services/codepage/utf8.hpp"
#include "support/unicode_data.hpp"

namespace services::codepage {
namespace {

using test_support::UnicodeData;

class NarrowGlyphsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data_.loaded()) << UnicodeData::kEastAsianWidthFile << " or "
                                << UnicodeData::kUnicodeDataFile
                                << " missing (scripts/deps.sh installs them)";
  }
  std::string Width(char32_t c) const { return data_.EastAsianWidth(c); }
  std::string Category(char32_t c) const { return data_.GeneralCategory(c); }

  const UnicodeData& data_ = UnicodeData::Get();
};

// In every code page, exactly the glyphs of ambiguous width have a
// stand-in (code page 437: 112 of its 256); and no row of the table
// stands in for a glyph no code page has.
TEST_F(NarrowGlyphsTest, ExactlyTheAmbiguousGlyphsHaveAStandIn) {
  std::set<char32_t> glyphs;
  for (const CodePage page : CodePage::All()) {
    int ambiguous = 0;
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<unsigned char>(b);
      const char32_t glyph = page.GlyphCodePoint(byte);
      glyphs.insert(glyph);
      SCOPED_TRACE("code page " + std::to_string(page.number()) + ", byte " +
                   std::to_string(b) + ", glyph " +
                   std::string(page.GlyphUtf8(byte)));
      const bool is_ambiguous = Width(glyph) == "A";
      // No glyph of the code pages is wide or fullwidth by itself.
      EXPECT_NE(Width(glyph), "W");
      EXPECT_NE(Width(glyph), "F");
      const NarrowStandIn* stand_in = page.GlyphStandIn(byte);
      EXPECT_EQ(stand_in != nullptr, is_ambiguous);
      if (stand_in) {
        EXPECT_EQ(stand_in->glyph, glyph);
      }
      ambiguous += is_ambiguous;
    }
    if (page == CodePage()) {
      EXPECT_EQ(ambiguous, 112);
    }
  }
  for (const NarrowStandIn& row : NarrowStandIns()) {
    EXPECT_EQ(glyphs.count(row.glyph), 1u)
        << "U+" << std::hex << static_cast<unsigned>(row.glyph);
  }
}

TEST_F(NarrowGlyphsTest, EveryStandInTakesOneCell) {
  for (const NarrowStandIn& row : NarrowStandIns()) {
    SCOPED_TRACE("U+" + std::to_string(static_cast<unsigned>(row.glyph)) +
                 ": " + std::string(row.text));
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
    SCOPED_TRACE(static_cast<unsigned>(row.glyph));
    std::string glyph;
    AppendUtf8(row.glyph, &glyph);
    EXPECT_NE(row.text, glyph);
  }
}

}  // namespace
}  // namespace services::codepage
