// Character output on the model: the control table, wrapping, scrolling of
// the text area, the fit rule and the print zones, checked as screen text.
#include "services/console/screen_model.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace services::console {

// Failures show positions as (row, column).
inline void PrintTo(const Position& p, std::ostream* os) {
  *os << "(" << p.row << ", " << p.column << ")";
}

namespace {

// The 25 rows expected: the listed rows hold the given text from column 1
// (blank after it), every other row is blank.
std::vector<std::string> Rows(int width,
                              const std::map<int, std::string>& rows) {
  std::vector<std::string> screen(
      kScreenRows, std::string(static_cast<std::size_t>(width), ' '));
  for (const auto& [row, text] : rows) {
    screen[static_cast<std::size_t>(row - 1)].replace(0, text.size(), text);
  }
  return screen;
}

// "row01" .. "row24".
std::string Label(int row) {
  return std::string(row < 10 ? "row0" : "row") + std::to_string(row);
}

// Writes Label(1) .. Label(24) on rows 1..24 and leaves the cursor at the
// end of row 24.
void FillTextArea(ScreenModel& screen) {
  for (int row = 1; row <= kTextAreaRows; ++row) {
    if (row > 1) screen.NewLine();
    screen.Write(Label(row));
  }
}

TEST(ScreenModelControlBytes, ActAsTheControlTableSays) {
  struct Case {
    const char* name;
    int width;
    Position start;
    std::string bytes;
    Position cursor;
    std::map<int, std::string> rows;
  } cases[] = {
      {"bell moves nothing", 80, {1, 1}, "ab\a", {1, 3}, {{1, "ab"}}},
      {"tab from column 1", 80, {1, 1}, "\tx", {1, 10}, {{1, "        x"}}},
      {"tab from column 8 writes one blank",
       80,
       {1, 1},
       "1234567\tx",
       {1, 10},
       {{1, "1234567 x"}}},
      {"tab from a stop goes to the next",
       80,
       {1, 9},
       "\tx",
       {1, 18},
       {{1, "                x"}}},
      {"tab wraps past W", 80, {3, 77}, "\tx", {4, 2}, {{4, "x"}}},
      {"tab on a 40-column row wraps", 40, {1, 33}, "\t", {2, 1}, {}},
      {"tab overwrites with blanks",
       80,
       {1, 1},
       "abcdefghij\x0b\t",
       {1, 9},
       {{1, "        ij"}}},
      {"line feed acts as carriage return",
       80,
       {1, 1},
       "ab\ncd",
       {2, 3},
       {{1, "ab"}, {2, "cd"}}},
      {"carriage return", 80, {1, 1}, "ab\rcd", {2, 3}, {{1, "ab"}, {2, "cd"}}},
      {"home", 80, {1, 1}, "ab\r\x0bX", {1, 2}, {{1, "Xb"}}},
      {"right inside a row", 80, {2, 5}, "\x1c", {2, 6}, {}},
      {"right past W goes to the next row", 80, {2, 80}, "\x1c", {3, 1}, {}},
      {"right stays in column W on row 24", 80, {24, 80}, "\x1c", {24, 80}, {}},
      {"left inside a row", 80, {2, 5}, "\x1d", {2, 4}, {}},
      {"left from column 1 to W of the row above",
       80,
       {2, 1},
       "\x1d",
       {1, 80},
       {}},
      {"left at row 1, column 1 does nothing", 80, {1, 1}, "\x1d", {1, 1}, {}},
      {"up", 80, {5, 7}, "\x1e", {4, 7}, {}},
      {"up on row 1 does nothing", 80, {1, 7}, "\x1e", {1, 7}, {}},
      {"down", 80, {5, 7}, "\x1f", {6, 7}, {}},
      {"down on row 24 does nothing", 80, {24, 7}, "\x1f", {24, 7}, {}},
      {"cursor moves write nothing",
       80,
       {1, 1},
       "a\x1c\x1c b",
       {1, 6},
       {{1, "a   b"}}},
      {"other control bytes are stored",
       80,
       {1, 1},
       std::string("\0\1\2\3\4\5\6\b\x0e\x0f\x10\x1a\x1b", 13),
       {1, 14},
       {{1, std::string("\0\1\2\3\4\5\6\b\x0e\x0f\x10\x1a\x1b", 13)}}},
      {"bytes 127 to 255 are stored",
       80,
       {1, 1},
       "\x7f\x80\xb0\xff",
       {1, 5},
       {{1, "\x7f\x80\xb0\xff"}}},
      {"storing in column W wraps",
       40,
       {1, 39},
       "abc",
       {2, 2},
       {{1, std::string(38, ' ') + "ab"}, {2, "c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel screen(c.width);
    screen.SetCursor(c.start);
    screen.Write(c.bytes);
    EXPECT_EQ(screen.cursor(), c.cursor);
    EXPECT_EQ(screen.DumpText(), Rows(c.width, c.rows));
  }
}

TEST(ScreenModelControlBytes, BellIsCountedAsAnEffect) {
  ScreenModel screen(80);
  screen.Write("\a\ax\a");
  EXPECT_EQ(screen.TakeEffects().bells, 3);
  EXPECT_EQ(screen.TakeEffects().bells, 0);
}

TEST(ScreenModelClear, FormFeedBlanksAll25RowsAndHomesTheCursor) {
  ScreenModel screen(80);
  FillTextArea(screen);
  screen.TakeEffects();
  screen.Write("\x0c");
  EXPECT_EQ(screen.DumpText(), Rows(80, {}));
  EXPECT_EQ(screen.cursor(), (Position{1, 1}));
  const Effects effects = screen.TakeEffects();
  EXPECT_TRUE(effects.cleared);
  EXPECT_EQ(effects.scrolls, 0);
}

TEST(ScreenModelScroll, NewLineOnRow24ScrollsOnlyTheTextArea) {
  ScreenModel screen(80);
  FillTextArea(screen);
  screen.TakeEffects();
  screen.NewLine();
  std::map<int, std::string> expected;
  for (int row = 1; row <= 23; ++row) {
    expected[row] = Label(row + 1);
  }
  EXPECT_EQ(screen.DumpText(), Rows(80, expected));
  EXPECT_EQ(screen.cursor(), (Position{24, 1}));
  EXPECT_EQ(screen.TakeEffects().scrolls, 1);
}

TEST(ScreenModelScroll, WrappingFromTheLastCellOfRow24Scrolls) {
  ScreenModel screen(40);
  screen.SetCursor({24, 39});
  screen.Write("abc");
  EXPECT_EQ(screen.DumpText(),
            Rows(40, {{23, std::string(38, ' ') + "ab"}, {24, "c"}}));
  EXPECT_EQ(screen.cursor(), (Position{24, 2}));
}

TEST(ScreenModelScroll, ScrollsAfterAClearAreCountedFromTheClear) {
  ScreenModel screen(80);
  screen.SetCursor({24, 1});
  screen.NewLine();
  screen.ClearScreen();
  screen.SetCursor({24, 1});
  screen.NewLine();
  screen.NewLine();
  const Effects effects = screen.TakeEffects();
  EXPECT_TRUE(effects.cleared);
  EXPECT_EQ(effects.scrolls, 2);
}

// Bit r - 1 for each row r listed.
std::uint32_t RowMarks(std::initializer_list<int> rows) {
  std::uint32_t marks = 0;
  for (const int row : rows) marks |= std::uint32_t{1} << (row - 1);
  return marks;
}

TEST(ScreenModelEffects, TouchedRowsFollowTheRowsTheyMark) {
  struct Case {
    const char* name;
    void (*act)(ScreenModel&);
    std::uint32_t touched;
  } cases[] = {
      {"nothing written", [](ScreenModel&) {}, 0},
      {"cursor moves only",
       [](ScreenModel& s) {
         s.SetCursor({5, 3});
         s.Write("");
       },
       0},
      {"a text on row 3",
       [](ScreenModel& s) {
         s.SetCursor({3, 1});
         s.Write("x");
       },
       RowMarks({3})},
      {"a text wrapping from row 3 to row 4",
       [](ScreenModel& s) {
         s.SetCursor({3, 79});
         s.Write("abc");
       },
       RowMarks({3, 4})},
      {"a tab", [](ScreenModel& s) { s.Write("	"); }, RowMarks({1})},
      {"a zone advance", [](ScreenModel& s) { s.ZoneAdvance(); },
       RowMarks({1})},
      {"row 24 written, then scrolled up",
       [](ScreenModel& s) {
         s.SetCursor({24, 1});
         s.Write("echo");
         s.NewLine();
       },
       RowMarks({23})},
      {"rows 1 and 24 written, then scrolled twice",
       [](ScreenModel& s) {
         s.Write("top");
         s.SetCursor({24, 1});
         s.Write("echo");
         s.NewLine();
         s.NewLine();
       },
       RowMarks({22})},
      {"row 24 written after a scroll",
       [](ScreenModel& s) {
         s.SetCursor({24, 1});
         s.NewLine();
         s.Write("new");
       },
       RowMarks({24})},
      {"a clear", [](ScreenModel& s) { s.ClearScreen(); },
       RowMarks({1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel screen(80);
    screen.TakeEffects();
    c.act(screen);
    EXPECT_EQ(screen.TakeEffects().touched_rows, c.touched);
    EXPECT_EQ(screen.TakeEffects().touched_rows, 0u) << "taken twice";
  }
}

TEST(ScreenModelPrintText, AppliesTheFitRule) {
  struct Case {
    const char* name;
    int width;
    int start_column;
    std::string text;
    Position cursor;
    std::map<int, std::string> rows;
  } cases[] = {
      {"a text ending exactly in column W stays on the row",
       80,
       71,
       std::string(10, 'b'),
       {2, 1},
       {{1, std::string(70, 'a') + std::string(10, 'b')}}},
      {"a full-width text from column 1",
       80,
       1,
       std::string(80, 'b'),
       {2, 1},
       {{1, std::string(80, 'b')}}},
      {"a text one too long for the rest starts on the next row",
       80,
       72,
       std::string(10, 'b'),
       {2, 11},
       {{1, std::string(71, 'a')}, {2, std::string(10, 'b')}}},
      {"a full-width text from column 2 starts on the next row",
       80,
       2,
       std::string(80, 'b'),
       {3, 1},
       {{1, "a"}, {2, std::string(80, 'b')}}},
      {"a text longer than W runs on from the cursor",
       80,
       15,
       std::string(81, 'b'),
       {2, 16},
       {{1, std::string(14, 'a') + std::string(66, 'b')},
        {2, std::string(15, 'b')}}},
      {"an empty text in column W changes nothing",
       80,
       80,
       "",
       {1, 80},
       {{1, std::string(79, 'a')}}},
      {"a 40-column row",
       40,
       30,
       "0123456789ab",
       {2, 13},
       {{1, std::string(29, 'a')}, {2, "0123456789ab"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenModel screen(c.width);
    screen.Write(
        std::string(static_cast<std::size_t>(c.start_column - 1), 'a'));
    ASSERT_EQ(screen.cursor(), (Position{1, c.start_column}));
    screen.PrintText(c.text);
    EXPECT_EQ(screen.cursor(), c.cursor);
    EXPECT_EQ(screen.DumpText(), Rows(c.width, c.rows));
  }
}

TEST(ScreenModelPrintText, NewLineAfterATextEndingInColumnWLeavesARowEmpty) {
  ScreenModel screen(80);
  screen.ZoneAdvance();
  screen.PrintText(std::string(66, 'x'));
  screen.NewLine();
  screen.PrintText("next");
  EXPECT_EQ(screen.DumpText(),
            Rows(80, {{1, std::string(14, ' ') + std::string(66, 'x')},
                      {3, "next"}}));
}

TEST(ScreenModelZoneAdvance, MovesToTheNextZoneOrEndsTheLine) {
  struct Case {
    int width;
    int start_column;
    Position cursor;
  } cases[] = {
      {80, 1, {1, 15}},  {80, 2, {1, 15}},  {80, 14, {1, 15}},
      {80, 15, {1, 29}}, {80, 28, {1, 29}}, {80, 29, {1, 43}},
      {80, 43, {1, 57}}, {80, 56, {1, 57}}, {80, 57, {2, 1}},
      {80, 58, {2, 1}},  {80, 71, {2, 1}},  {80, 80, {2, 1}},
      {40, 1, {1, 15}},  {40, 14, {1, 15}}, {40, 15, {2, 1}},
      {40, 40, {2, 1}},  {42, 14, {1, 15}}, {42, 15, {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("W = " + std::to_string(c.width) + ", from column " +
                 std::to_string(c.start_column));
    ScreenModel screen(c.width);
    const std::string row(static_cast<std::size_t>(c.width), 'x');
    screen.Write(row);  // a full row of x, then back onto it
    screen.SetCursor({1, c.start_column});
    screen.ZoneAdvance();
    EXPECT_EQ(screen.cursor(), c.cursor);
    std::string expected = row;
    if (c.cursor.row == 1) {
      // The blanks overwrite what stood there; a new line writes none.
      const auto from = static_cast<std::size_t>(c.start_column - 1);
      const auto to = static_cast<std::size_t>(c.cursor.column - 1);
      expected.replace(from, to - from, to - from, ' ');
    }
    EXPECT_EQ(screen.DumpText()[0], expected);
  }
}

TEST(ScreenModelZoneAdvance, NewLineOnRow24Scrolls) {
  ScreenModel screen(80);
  FillTextArea(screen);
  screen.SetCursor({24, 60});
  screen.ZoneAdvance();
  EXPECT_EQ(screen.cursor(), (Position{24, 1}));
  EXPECT_EQ(screen.DumpText()[22], Rows(80, {{1, "row24"}})[0]);
}

TEST(ScreenModelDump, AttributesAreLightGreyOnBlackEverywhere) {
  ScreenModel screen(40);
  screen.Write("some text\x01\xff");
  screen.SetCursor({24, 1});
  screen.NewLine();
  const std::vector<std::string> expected(kScreenRows, std::string(40, '7'));
  EXPECT_EQ(screen.DumpAttributes(), expected);
}

TEST(ScreenModelDump, RowHoldsTheCellsOfThatRowAfterAScroll) {
  ScreenModel screen(40);
  screen.SetCursor({24, 1});
  screen.Write("last");
  screen.NewLine();  // row 24 moves up to row 23
  for (const int row : {1, 23, 24, 25}) {
    SCOPED_TRACE(row);
    const std::span<const Cell> cells = screen.Row(row);
    ASSERT_EQ(cells.size(), 40u);
    for (int column = 1; column <= 40; ++column) {
      EXPECT_EQ(cells[static_cast<std::size_t>(column - 1)],
                screen.At(row, column));
    }
  }
  EXPECT_EQ(screen.Row(23)[0].byte, 'l');
}

TEST(ScreenModelCursor, SetCursorStaysInTheTextArea) {
  ScreenModel screen(80);
  screen.SetCursor({25, 81});
  EXPECT_EQ(screen.cursor(), (Position{24, 80}));
  screen.SetCursor({0, 0});
  EXPECT_EQ(screen.cursor(), (Position{1, 1}));
}

}  // namespace
}  // namespace services::console
