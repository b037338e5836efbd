// The SVG drawing of a screen: every character at its own cell, markup
// characters escaped, the cursor in its cell only when visible.
#include "screen_svg.hpp"

#include <gtest/gtest.h>

namespace tools::screen_svg {
namespace {

// The tests feed small hand-made screens to RenderSvg and Characters and search the result for
// exact fragments, so a change of attribute order or spacing fails them just as a wrong position
// does. Screen supplies a six-column image with the cursor hidden, which a test then adjusts.
// Expected coordinates are written as plain numbers, so they must be reworked if the cell size or
// margin changes.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  // The search resumes one byte after the last hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (auto at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

ScreenImage Screen(std::vector<std::string> rows) {
  ScreenImage s;
  s.rows = std::move(rows);
  s.columns = 6;
  return s;
}

TEST(Characters, SplitsUtf8) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> chars;
  };
  // In the cut sequence E2 lacks its third byte and 99 cannot start a character, so each comes out
  // alone.
  const Case cases[] = {
      {"ascii", "ab", {"a", "b"}},
      {"two and three bytes", "\u00FC\u2665", {"\u00FC", "\u2665"}},
      {"stray continuation byte", "\x80z", {"\x80", "z"}},
      {"cut sequence", "a\xE2\x99", {"a", "\xE2", "\x99"}},
      {"overlong form", "\xC0\x80", {"\xC0", "\x80"}},
      {"four bytes", "\xF0\x9F\x98\x80!", {"\xF0\x9F\x98\x80", "!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Characters(c.text), c.chars);
  }
}

TEST(RenderSvg, SizeFollowsTheGrid) {
  const std::string svg = RenderSvg(Screen({"", "", ""}));
  // 6 columns of 10 px and 3 rows of 20 px, with a 10 px margin.
  EXPECT_TRUE(Contains(svg, "viewBox=\"0 0 80 80\"")) << svg;
  EXPECT_EQ(Count(svg, "<text"), 0);
}

TEST(RenderSvg, PlacesEveryCharacterOfARunAtItsCell) {
  // The first, empty row moves the text to row 2. The two-byte character fills one column, so x
  // stays at 60; counting bytes would give 70.
  const std::string svg = RenderSvg(Screen({"", "  J\u00FC x"}));
  // Row 2's baseline; columns 3 and 4, then column 6.
  EXPECT_TRUE(Contains(svg, "<text x=\"30 40\" y=\"45\">J\u00FC</text>"))
      << svg;
  EXPECT_TRUE(Contains(svg, "<text x=\"60\" y=\"45\">x</text>")) << svg;
}

TEST(RenderSvg, CutsRowsAtTheScreenWidth) {
  const std::string svg = RenderSvg(Screen({"abcdefgh"}));
  EXPECT_TRUE(Contains(svg, ">abcdef</text>")) << svg;
}

TEST(RenderSvg, EscapesMarkup) {
  ScreenImage s = Screen({"<&>|"});
  s.title = "a & b";
  const std::string svg = RenderSvg(s);
  EXPECT_TRUE(Contains(svg, ">&lt;&amp;&gt;|</text>")) << svg;
  EXPECT_TRUE(Contains(svg, "<title>a &amp; b</title>")) << svg;
}

TEST(RenderSvg, DrawsTheCursorOnlyWhenVisible) {
  ScreenImage s = Screen({"", ""});
  s.cursor_row = 2;
  s.cursor_col = 3;
  // The closing quote matters: the picture's own height is 60 and the background's is 100%, so
  // just the cursor bar can match.
  EXPECT_FALSE(Contains(RenderSvg(s), "height=\"3\""));
  s.cursor_visible = true;
  EXPECT_TRUE(Contains(RenderSvg(s),
                       "<rect x=\"30\" y=\"46\" width=\"10\" "
                       "height=\"3\""))
      << RenderSvg(s);
}

}  // namespace
}  // namespace tools::screen_svg
