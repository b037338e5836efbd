// The console operations on a scripted terminal: break requests where they
// are acted on and where not, line entry from split and typed-ahead input,
// hang-ups, the lone Esc, the tone at the end, and one write per operation.
#include "services/console/console_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "services/errors/run_control.hpp"
#include "support/fake_terminal.hpp"

namespace services::console {

inline void PrintTo(const Position& p, std::ostream* os) {
  *os << "(" << p.row << ", " << p.column << ")";
}

namespace {

using std::chrono::milliseconds;
using test_support::FakeTerminal;

constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kPrompt[] = "Billing Code File Name To Convert?  ";

// Runs `action`; whether it ended the run as an acted-on break request
// does (by throwing BreakEnd).
template <typename Action>
bool EndsByBreak(Action action) {
  try {
    action();
  } catch (const errors::BreakEnd&) {
    return true;
  }
  return false;
}

// The text of a screen row without trailing blanks.
std::string RowText(const Console& console, int row) {
  std::string text =
      console.screen().DumpText()[static_cast<std::size_t>(row - 1)];
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// A console on an 80x25 terminal, cleared and with the cursor where the
// converter leaves it before the prompt (row 14, column 15).
class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() : console_(term_) {
    console_.ClearScreen();
    console_.PrintText("");
    for (int i = 0; i < 13; ++i) console_.NewLine();
    console_.ZoneAdvance();
  }

  bool EntryEndsByBreak() {
    return EndsByBreak([this] { console_.EnterLine(kPrompt); });
  }

  FakeTerminal term_{FakeTerminal::Size{25, 80}};
  Console console_;
};

TEST_F(ConsoleTest, EnterLineReadsTheTypedLine) {
  term_.Type("b17\r");
  EXPECT_EQ(console_.EnterLine(kPrompt), "b17");
  EXPECT_EQ(RowText(console_, 14), std::string(14, ' ') + kPrompt + "b17");
  EXPECT_EQ(console_.screen().cursor(), (Position{15, 1}));
}

TEST_F(ConsoleTest, EnterLineReadsKeysSplitAcrossReads) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string entry;
  } cases[] = {
      {"a cursor key in two reads", {"ab\x1b[", "D", "c\r"}, "ac"},
      {"an escape byte alone in a read", {"ab\x1b", "[D\r"}, "a"},
      {"a UTF-8 character in two reads", {"\xc3", "\xa4\r"}, "\x84"},
      {"one key per read", {"x", "y", "\x7f", "z", "\r"}, "xz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& chunk : c.chunks) term_.Type(chunk);
    EXPECT_EQ(console_.EnterLine(kPrompt), c.entry);
  }
}

TEST_F(ConsoleTest, ALoneEscIsResolvedByItsTimeout) {
  term_.Type("abc\x1b").Pause(milliseconds(500)).Type("xy\r");
  const auto typed = term_.Now();
  EXPECT_EQ(console_.EnterLine(kPrompt), "xy");
  // The entry was erased when the Esc timed out, before the next key.
  const std::vector<FakeTerminal::Clock::time_point>& times =
      term_.write_times();
  EXPECT_TRUE(std::any_of(times.begin(), times.end(), [typed](auto t) {
    return t > typed && t < typed + milliseconds(500);
  }));
  EXPECT_EQ(RowText(console_, 14), std::string(14, ' ') + kPrompt + "xy");
}

TEST_F(ConsoleTest, KeysTypedAheadAreKeptForTheNextEntry) {
  term_.Type("ABC.D\rb17\r");
  EXPECT_EQ(console_.EnterLine(kPrompt), "ABC.D");
  console_.PrintText("*** NO PERIODS! ***");
  console_.NewLine();
  EXPECT_EQ(console_.EnterLine(kPrompt), "b17");
}

TEST_F(ConsoleTest, EachKeyIsOneFrameAndTheCursorShowsOnlyWhileWaiting) {
  term_.Type("ab\r");
  term_.ClearOutput();
  console_.EnterLine(kPrompt);
  const std::vector<std::string>& writes = term_.writes();
  // The prompt, 'a', 'b', and Enter.
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_NE(writes[0].find(kShowCursor), std::string::npos);
  EXPECT_EQ(writes[3].find(kShowCursor), std::string::npos);
  EXPECT_NE(writes[3].find(kHideCursor), std::string::npos);
}

TEST_F(ConsoleTest, EveryOtherOperationIsOneWriteOrNone) {
  struct Case {
    const char* name;
    void (*operation)(Console&);
    std::size_t writes;
  } cases[] = {
      {"ClearScreen", [](Console& c) { c.ClearScreen(); }, 1},
      {"PrintText", [](Console& c) { c.PrintText("some text\a"); }, 1},
      // Blanks over blanks and a cursor move change nothing on view.
      {"ZoneAdvance", [](Console& c) { c.ZoneAdvance(); }, 0},
      {"NewLine", [](Console& c) { c.NewLine(); }, 0},
      {"WriteReport", [](Console& c) { c.WriteReport("Error 53 "); }, 1},
      {"CloseConsole", [](Console& c) { c.CloseConsole(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    term_.ClearOutput();
    c.operation(console_);
    EXPECT_EQ(term_.writes().size(), c.writes);
  }
}

TEST_F(ConsoleTest, ABreakPendingAtPrintTextEndsTheRunAndWritesNothing) {
  term_.RequestBreak();
  term_.ClearOutput();
  const std::vector<std::string> before = console_.screen().DumpText();
  EXPECT_TRUE(EndsByBreak([this] { console_.PrintText("not shown"); }));
  EXPECT_EQ(term_.output(), "");
  EXPECT_EQ(console_.screen().DumpText(), before);
  EXPECT_FALSE(term_.break_pending());
  EXPECT_EQ(term_.breaks_acknowledged(), 1);
}

TEST_F(ConsoleTest, OnlyPrintTextAndEnterLineActOnABreak) {
  term_.RequestBreak();
  console_.ZoneAdvance();
  console_.NewLine();
  console_.ClearScreen();
  console_.WriteReport("Error 53  at pgm-ctr: 266 ");
  console_.CloseConsole();
  EXPECT_TRUE(term_.break_pending());
  EXPECT_EQ(RowText(console_, 2), "Error 53  at pgm-ctr: 266");
}

TEST_F(ConsoleTest, ABreakWhileEnterLineWaitsEndsTheRun) {
  term_.Type("ab").Break();
  EXPECT_TRUE(EntryEndsByBreak());
  EXPECT_EQ(term_.breaks_acknowledged(), 1);
  // What was typed stays on the screen; nothing more is written.
  EXPECT_EQ(RowText(console_, 14), std::string(14, ' ') + kPrompt + "ab");
  console_.CloseConsole();
  EXPECT_NE(term_.writes().back().find(kShowCursor), std::string::npos);
}

TEST_F(ConsoleTest, ABreakDiscardsTheKeysTypedAhead) {
  term_.Type("b17\r");
  term_.RequestBreak();
  EXPECT_TRUE(EntryEndsByBreak());
  EXPECT_EQ(term_.discarded_bytes(), 4u);
  EXPECT_EQ(RowText(console_, 14),
            std::string(14, ' ') + "Billing Code File Name To Convert?");
}

TEST_F(ConsoleTest, ABreakAfterTheEntryIsActedOnAtTheNextPrintText) {
  term_.Type("b17\r").BreakAfterInputConsumed();
  EXPECT_EQ(console_.EnterLine(kPrompt), "b17");
  console_.NewLine();  // leaves it pending
  EXPECT_TRUE(EndsByBreak([this] { console_.PrintText(" "); }));
}

TEST_F(ConsoleTest, AHangUpWhileWaitingEndsTheRunAsABreak) {
  term_.Type("ab").HangUp();
  EXPECT_TRUE(EntryEndsByBreak());
  EXPECT_LT(term_.waits(), 5);
}

TEST_F(ConsoleTest, TheEndOfTheScriptReadsAsAHangUp) {
  term_.Type("ab\x1b");  // the Esc still resolves by its timeout
  EXPECT_TRUE(EntryEndsByBreak());
  EXPECT_TRUE(term_.hung_up());
  EXPECT_EQ(RowText(console_, 14),
            std::string(14, ' ') + "Billing Code File Name To Convert?");
}

TEST_F(ConsoleTest, AResizeWhileWaitingDrawsTheScreenAgain) {
  term_.Type("a").Resize(FakeTerminal::Size{30, 100}).Type("b\r");
  term_.ClearOutput();
  EXPECT_EQ(console_.EnterLine(kPrompt), "ab");
  // The prompt, 'a', the redraw, 'b', Enter; the redraw erases first.
  ASSERT_EQ(term_.writes().size(), 5u);
  EXPECT_NE(term_.writes()[2].find("\x1b[2J"), std::string::npos);
  EXPECT_NE(term_.writes()[2].find("Billing"), std::string::npos);
  EXPECT_EQ(console_.screen().width(), 80);
}

TEST_F(ConsoleTest, TheEndLetsAToneFinish) {
  console_.PrintText("\a");
  const auto bell = term_.Now();
  console_.CloseConsole();
  EXPECT_EQ(term_.Now() - bell, Console::kToneLength);
  EXPECT_EQ(term_.write_times().back(), bell + Console::kToneLength);
}

TEST_F(ConsoleTest, TheReportLetsATonFinishFirst) {
  console_.PrintText("\a");
  const auto bell = term_.Now();
  console_.WriteReport("Error 61  at pgm-ctr: 300 ");
  EXPECT_EQ(term_.write_times().back(), bell + Console::kToneLength);
  console_.CloseConsole();  // the tone has finished: no second wait
  EXPECT_EQ(term_.slept(), Console::kToneLength);
}

TEST_F(ConsoleTest, AToneThatHasFinishedIsNotWaitedFor) {
  term_.Type("\a").Pause(milliseconds(400)).Type("\r");
  EXPECT_EQ(console_.EnterLine(kPrompt), "\a");
  console_.CloseConsole();
  EXPECT_EQ(term_.slept(), milliseconds(0));
}

TEST_F(ConsoleTest, TheReportStartsOnANewRowAfterAnEmptyOne) {
  console_.PrintText("B17");
  console_.NewLine();
  console_.WriteReport("Error 76  at pgm-ctr: 12 ");
  EXPECT_EQ(RowText(console_, 15), "");
  EXPECT_EQ(RowText(console_, 16), "Error 76  at pgm-ctr: 12");
  EXPECT_EQ(console_.screen().cursor(), (Position{16, 26}));
}

TEST(Console, ABreakBeforeTheFirstStepEndsTheRunWithNothingShown) {
  FakeTerminal term;
  Console console(term);
  const std::string at_start = term.output();
  console.ActOnPendingBreak();  // nothing pending: nothing happens
  term.RequestBreak();
  EXPECT_TRUE(EndsByBreak([&console] { console.ActOnPendingBreak(); }));
  EXPECT_EQ(term.output(), at_start);
  EXPECT_EQ(term.breaks_acknowledged(), 1);
}

TEST(Console, TakesItsWidthFromTheTerminal) {
  FakeTerminal term(FakeTerminal::Size{25, 40});
  Console console(term);
  EXPECT_EQ(console.screen().width(), 40);
  console.ClearScreen();
  console.ZoneAdvance();
  console.PrintText("0123456789");
  EXPECT_EQ(console.screen().cursor(), (Position{1, 25}));
}

TEST(Console, DrawsNothingBeforeTheFirstClear) {
  FakeTerminal term;
  Console console(term);
  EXPECT_EQ(term.output(), kHideCursor);
  console.NewLine();
  console.ZoneAdvance();
  EXPECT_EQ(term.output(), kHideCursor);
  console.CloseConsole();
  console.CloseConsole();
  // Back as it was: the colours reset and the cursor shown where it stood.
  EXPECT_EQ(term.output(), std::string(kHideCursor) + "\x1b[0m" + kShowCursor);
}

TEST(Console, AnEchoRowOnAFullTextAreaIsThreeWrites) {
  FakeTerminal term;
  Console console(term);
  console.ClearScreen();
  for (int row = 0; row < 30; ++row) {
    console.PrintText("filler");
    console.NewLine();
  }
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    term.ClearOutput();
    console.ZoneAdvance();  // blanks over the blank row: nothing to send
    EXPECT_EQ(term.writes().size(), 0u);
    console.PrintText("Address Line #1: ");
    console.PrintText("Mary Ann Smith-Jones 00003  ");
    console.NewLine();
    EXPECT_EQ(term.writes().size(), 3u);
  }
  EXPECT_EQ(
      RowText(console, 23),
      std::string(14, ' ') + "Address Line #1: Mary Ann Smith-Jones 00003");
}

// A terminal that counts how often its size is asked for.
class SizeCountingTerminal : public FakeTerminal {
 public:
  using FakeTerminal::FakeTerminal;
  Size size() const override {
    ++asked_;
    return FakeTerminal::size();
  }
  int asked() const { return asked_; }

 private:
  mutable int asked_ = 0;
};

TEST(Console, AsksTheSizeAtStartAndAfterEachResizeOnly) {
  SizeCountingTerminal term(FakeTerminal::Size{25, 80});
  Console console(term);
  console.ClearScreen();
  for (int row = 0; row < 40; ++row) {
    console.ZoneAdvance();
    console.PrintText("row");
    console.NewLine();
  }
  EXPECT_EQ(term.asked(), 1);
  term.SetSize(FakeTerminal::Size{30, 100});
  term.ClearOutput();
  console.PrintText("after");
  EXPECT_EQ(term.asked(), 2);
  // The frame after the resize draws the view again from an erased screen.
  EXPECT_NE(term.output().find("\x1b[2J"), std::string::npos);
  console.NewLine();
  EXPECT_EQ(term.asked(), 2);
}

}  // namespace
}  // namespace services::console
