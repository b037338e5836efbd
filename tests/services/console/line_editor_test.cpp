// The key table of line entry: what each key does to the entry buffer and
// to the screen, the 255-byte limit, and erasing across the start of a row.
#include "services/console/line_editor.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace services::console {

// Failures show positions as (row, column).
inline void PrintTo(const Position& p, std::ostream* os) {
  *os << "(" << p.row << ", " << p.column << ")";
}

namespace {

Key Char(unsigned char code) { return Key{Key::Kind::kCharacter, code}; }
const Key kEnter{Key::Kind::kEnter, 0};
const Key kBackspace{Key::Kind::kBackspace, 0};
const Key kEscape{Key::Kind::kEscape, 0};
const Key kNoCode{Key::Kind::kNoCode, 0};

// Control bytes become character keys too: "\r" gives a character carrying 13, not kEnter, which
// some tests rely on.
std::vector<Key> Chars(std::string_view text) {
  std::vector<Key> keys;
  for (const char c : text) keys.push_back(Char(static_cast<unsigned char>(c)));
  return keys;
}

// Joins key lists, so a case can read Chars("b17") + std::vector{kBackspace}. The left list is a
// copy and is extended in place.
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An 80-column screen with the prompt's end at row 14, column 51, as the
// converter leaves it.
class LineEditorTest : public ::testing::Test {
 protected:
  // The cursor is set before the editor is made, because the entry starts where the cursor then
  // stands and Escape returns there.
  LineEditorTest() {
    screen_.SetCursor({14, 51});
    editor_ = std::make_unique<LineEditor>(screen_);
  }

  // Hands the keys over one by one; returns whether the last one ended the
  // entry (no key before it may).
  bool Press(const std::vector<Key>& keys) {
    // An empty list returns false. A key after the one that ended the entry fails the test but is
    // still handed over.
    bool done = false;
    for (const Key& key : keys) {
      EXPECT_FALSE(done) << "a key after Enter";
      done = editor_->Handle(key);
    }
    return done;
  }

  // Rows count from 1, the dumped lines from 0.
  std::string Row(int row) const {
    return screen_.DumpText()[static_cast<std::size_t>(row - 1)];
  }
  // The text of row 14 from column 51 on, without trailing blanks.
  std::string Typed() const {
    // Column 51 is index 50. If the rest is blank, find_last_not_of gives npos, and npos + 1 wraps
    // to 0, so the whole text is erased. Only spaces are trimmed, which keeps a byte 0 visible to
    // the comparison.
    std::string text = Row(14).substr(50);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  // Declared before the editor, so it is built first and destroyed last; the editor writes to it
  // on each key.
  ScreenModel screen_{80};
  std::unique_ptr<LineEditor> editor_;
};

TEST_F(LineEditorTest, FollowsTheKeyTable) {
  // The entry and the row can differ. In the Tab case "a" fills column 51, the tab runs from 52 to
  // the stop at 57 and "b" lands there, so five blanks are shown where the entry holds one byte,
  // and the cursor ends in column 58.
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::string entry;
    std::string shown;  // row 14 from column 51
    Position cursor;
  } cases[] = {
      {"characters are appended and written",
       Chars("b17"),
       "b17",
       "b17",
       {14, 54}},
      {"backspace on an empty entry does nothing",
       {kBackspace},
       "",
       "",
       {14, 51}},
      {"backspace removes and erases the last byte",
       Chars("b17") + std::vector{kBackspace},
       "b1",
       "b1",
       {14, 53}},
      {"escape on an empty entry does nothing", {kEscape}, "", "", {14, 51}},
      {"escape removes and erases everything",
       Chars("b17") + std::vector{kEscape},
       "",
       "",
       {14, 51}},
      {"typing goes on after escape",
       Chars("xy") + std::vector{kEscape} + Chars("ab"),
       "ab",
       "ab",
       {14, 53}},
      {"Ctrl+C is an ordinary character", {Char(3)}, "\x03", "\x03", {14, 52}},
      {"Tab moves to the next stop and stays in the entry",
       Chars("a\tb"),
       "a\tb",
       "a     b",
       {14, 58}},
      {"a key without a code adds byte 0",
       Chars("a") + std::vector{kNoCode} + Chars("b"),
       std::string("a\0b", 3),
       std::string("a\0b", 3),
       {14, 54}},
      {"backspace erases a byte 0 too",
       Chars("a") + std::vector{kNoCode, kBackspace},
       "a",
       "a",
       {14, 52}},
      {"a character key carrying 8 acts as backspace",
       Chars("ab") + std::vector{Char(8)},
       "a",
       "a",
       {14, 52}},
      {"a character key carrying 27 acts as escape",
       Chars("ab") + std::vector{Char(27)},
       "",
       "",
       {14, 51}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a blank screen and its own editor; the fixture's editor_ is not used here.
    screen_ = ScreenModel(80);
    screen_.SetCursor({14, 51});
    LineEditor editor(screen_);
    for (const Key& key : c.keys) EXPECT_FALSE(editor.Handle(key));
    EXPECT_EQ(editor.entry(), c.entry);
    EXPECT_EQ(Typed(), c.shown);
    EXPECT_EQ(screen_.cursor(), c.cursor);
  }
}

TEST_F(LineEditorTest, EnterAtOnceReturnsAnEmptyTextAndEndsTheLine) {
  EXPECT_TRUE(Press({kEnter}));
  EXPECT_EQ(editor_->entry(), "");
  EXPECT_EQ(screen_.cursor(), (Position{15, 1}));
}

TEST_F(LineEditorTest, EnterIsNotPartOfTheEntry) {
  EXPECT_TRUE(Press(Chars("b17") + std::vector{kEnter}));
  EXPECT_EQ(editor_->entry(), "b17");
  EXPECT_EQ(screen_.cursor(), (Position{15, 1}));
  EXPECT_EQ(Typed(), "b17");
}

TEST_F(LineEditorTest, ACharacterKeyCarrying13ActsAsEnter) {
  EXPECT_TRUE(Press(Chars("ab\r")));
  EXPECT_EQ(editor_->entry(), "ab");
}

TEST_F(LineEditorTest, CtrlGRingsAndStaysInTheEntry) {
  // The literal holds three bytes: a, 7 and b. All three stay in the entry, but only two take up a
  // column.
  EXPECT_FALSE(Press(Chars("a\ab")));
  EXPECT_EQ(editor_->entry(), "a\ab");
  EXPECT_EQ(Typed(), "ab");
  EXPECT_EQ(screen_.TakeEffects().bells, 1);
}

TEST_F(LineEditorTest, CtrlLClearsTheScreenAndStaysInTheEntry) {
  // Text outside the entry shows that Ctrl+L clears the whole screen and not just what was typed.
  screen_.SetCursor({3, 1});
  screen_.Write("text above");
  screen_.SetCursor({14, 51});
  // A new editor is made after the cursor has moved, so that this entry starts at the place just
  // set.
  LineEditor editor(screen_);
  for (const Key& key : Chars("ab\x0c"
                              "c"))
    EXPECT_FALSE(editor.Handle(key));
  EXPECT_TRUE(editor.Handle(kEnter));
  EXPECT_EQ(editor.entry(),
            "ab\x0c"
            "c");
  std::vector<std::string> expected(kScreenRows, std::string(80, ' '));
  // The "c" typed after the clear lands in row 1, column 1, and Enter then moves to row 2. The
  // "ab" from before is gone from the screen but not from the entry.
  expected[0][0] = 'c';
  EXPECT_EQ(screen_.DumpText(), expected);
  EXPECT_EQ(screen_.cursor(), (Position{2, 1}));
}

TEST_F(LineEditorTest, TheEntryTakesAtMost255Bytes) {
  const std::string full(kMaxEntryBytes, 'k');
  EXPECT_FALSE(Press(Chars(full)));
  // From column 51 the first 30 bytes fill row 14, 160 fill rows 15 and 16, and the last 65 leave
  // the cursor at row 17, column 66.
  const Position at_limit = screen_.cursor();
  const std::vector<std::string> screen_at_limit = screen_.DumpText();

  // Further character and no-code keys are refused without a trace.
  EXPECT_FALSE(Press(Chars("xyz") + std::vector{kNoCode, Char(7)}));
  EXPECT_EQ(editor_->entry(), full);
  EXPECT_EQ(screen_.cursor(), at_limit);
  EXPECT_EQ(screen_.DumpText(), screen_at_limit);
  // The refused character 7 must not ring either.
  EXPECT_EQ(screen_.TakeEffects().bells, 0);

  // Backspace still works and makes room for one more.
  EXPECT_FALSE(Press({kBackspace, Char('z'), Char('y')}));
  // One k was removed and z took its place; y came when the entry was full again and was refused.
  EXPECT_EQ(editor_->entry(), full.substr(1) + "z");
  EXPECT_EQ(screen_.cursor(), at_limit);

  // Escape empties it back to where it began, Enter still ends it.
  EXPECT_FALSE(Press({kEscape}));
  EXPECT_EQ(editor_->entry(), "");
  // Erasing has to go back over three row ends to reach this.
  EXPECT_EQ(screen_.cursor(), (Position{14, 51}));
  EXPECT_TRUE(Press(Chars("q") + std::vector{kEnter}));
  EXPECT_EQ(editor_->entry(), "q");
}

TEST_F(LineEditorTest, BackspaceInColumn1ErasesTheLastCharacterOfTheRowAbove) {
  screen_.SetCursor({5, 79});
  LineEditor editor(screen_);
  // "a" and "b" fill columns 79 and 80 of row 5, and "c" wraps to row 6.
  for (const Key& key : Chars("abc")) EXPECT_FALSE(editor.Handle(key));
  EXPECT_EQ(screen_.cursor(), (Position{6, 2}));
  EXPECT_FALSE(editor.Handle(kBackspace));
  EXPECT_EQ(screen_.cursor(), (Position{6, 1}));
  EXPECT_FALSE(editor.Handle(kBackspace));
  // The second Backspace removes "b", whose cell is the last one of the row above, and the cursor
  // stays on that cell.
  EXPECT_EQ(screen_.cursor(), (Position{5, 80}));
  EXPECT_EQ(editor.entry(), "a");
  EXPECT_EQ(Row(5).substr(78), "a ");
  EXPECT_EQ(Row(6), std::string(80, ' '));
}

TEST_F(LineEditorTest, EscapeErasesAWrappedEntryBackToItsStart) {
  screen_.SetCursor({24, 75});
  LineEditor editor(screen_);
  // Ten bytes from column 75 of row 24 wrap, which scrolls the text area:
  // the entry's start moves up to row 23.
  for (const Key& key : Chars("0123456789")) EXPECT_FALSE(editor.Handle(key));
  // Six bytes fit in columns 75 to 80 and four follow in the next row, which puts the cursor in
  // column 5.
  EXPECT_EQ(screen_.cursor(), (Position{24, 5}));
  EXPECT_FALSE(editor.Handle(kEscape));
  EXPECT_EQ(editor.entry(), "");
  // Row 23 and not 24: the start has to follow the scroll, or Escape would stop short and leave
  // "012345" standing.
  EXPECT_EQ(screen_.cursor(), (Position{23, 75}));
  EXPECT_EQ(screen_.DumpText(),
            std::vector<std::string>(kScreenRows, std::string(80, ' ')));
}

}  // namespace
}  // namespace services::console
