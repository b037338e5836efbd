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

namespace services::console {
namespace {

using Width = Console::AmbiguousWidth;

constexpr char kName[] = "J\x81rgen M\x81ller \xCD\xCD\xCD";  // ü ü ═

// The frames of a short run: cleared, a prompt, an entry typed, then a
// name of ambiguous glyphs shown, a second entry, closed. Returns the
// entries, joined by '|'.
std::string ShortRun(Console& console) {
  console.ClearScreen();
  console.PrintText("plain ASCII first");
  console.NewLine();
  std::string entries = console.EnterLine(kPrompt);
  console.PrintText(kName);
  console.NewLine();
  entries += "|" + console.EnterLine(kPrompt);
  console.CloseConsole();
  return entries;
}

// The bytes from the write after the probe on (the probe is the write
// that asks for the device attributes).
std::string AfterProbe(const FakeTerminal& term) {
  std::string rest;
  bool seen = false;
  for (const std::string& write : term.writes()) {
    if (seen) rest += write;
    if (write.find("\x1b[c") != std::string::npos) seen = true;
  }
  return seen ? rest : "no probe";
}

// Every way a terminal may answer the probe, with what the console then
// does: the entry typed is the name typed (no answer became a key), the
// width is decided right, and the first frame with an ambiguous glyph
// waits for the answers no longer than the bound from the probe.
TEST(ConsoleProbe, EveryAnswerGivesTheRightWidthAndNoKey) {
  struct ProbeCase {
    const char* name;
    int glyph_width;  // answered at once by the terminal; 0: not
    bool fence;
    std::string late;  // typed by the script 1.5 s into an entry
    bool late_in_first_entry;
    Width width;
    milliseconds longest_wait;  // from the start to the ambiguous frame
  };
  const std::string wide_answers =
      "\x1b[2;3R\x1b[2;3R\x1b[2;3R\x1b[2;3R\x1b[?1;2c";
  const ProbeCase cases[] = {
      {"narrow, at once", 1, true, "", false, Width::kOneCell, milliseconds(0)},
      {"wide, at once", 2, true, "", false, Width::kTwoCells, milliseconds(0)},
      {"fence only", 0, true, "", false, Width::kOneCell, milliseconds(0)},
      {"never", 0, false, "", false, Width::kOneCell, Console::kProbeWait},
      {"wide, after the deadline and the first such glyph", 0, false,
       wide_answers, false, Width::kOneCell, Console::kProbeWait},
      {"wide, after the deadline, before any such glyph", 0, false,
       wide_answers, true, Width::kOneCell, milliseconds(1500)},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal term;
    term.AnswerQueries(c.glyph_width, c.fence);
    // Answers after the deadline come while an entry waits: they are no
    // keys either.
    if (c.late_in_first_entry) term.Pause(milliseconds(1500)).Type(c.late);
    term.Type("ab").Type("c\r");
    if (!c.late_in_first_entry && !c.late.empty()) {
      term.Pause(milliseconds(1500)).Type(c.late);
    }
    term.Type("de\r");
    Console console(term);
    EXPECT_EQ(ShortRun(console), "abc|de");
    EXPECT_EQ(console.ambiguous_width(), c.width);
    EXPECT_TRUE(term.script_done());
    // The name's frame, and nothing before it, waited.
    const auto name_write = std::find_if(
        term.writes().begin(), term.writes().end(), [](const std::string& w) {
          return w.find("ller") != std::string::npos;
        });
    ASSERT_NE(name_write, term.writes().end());
    const auto at = term.write_times()[static_cast<std::size_t>(
        name_write - term.writes().begin())];
    EXPECT_LE(at - FakeTerminal::start(), c.longest_wait);
    EXPECT_EQ(term.write_times()[2], FakeTerminal::start()) << "the prompt";
    const bool wide = c.width == Width::kTwoCells;
    EXPECT_EQ(name_write->find("u\u0308") != std::string::npos, wide);
    EXPECT_EQ(name_write->find("\u00FC") != std::string::npos, !wide);
    EXPECT_EQ(name_write->find("===") != std::string::npos, wide);
  }
}

// The probe: once, right after the first clear, in one write; the glyphs
// at row 2, then the fence, then row 2 erased and the cursor restored.
TEST(ConsoleProbe, IsOneWriteRightAfterTheFirstClear) {
  FakeTerminal term;
  term.AnswerQueries(1);
  Console console(term);
  console.ClearScreen();
  console.ClearScreen();
  ASSERT_EQ(term.writes().size(), 4u);
  EXPECT_NE(term.writes()[1].find("\x1b[2J"), std::string::npos);
  const std::string& probe = term.writes()[2];
  EXPECT_TRUE(probe.starts_with("\x1b\x37")) << probe;
  EXPECT_TRUE(probe.ends_with("\x1b[c\x1b[2;1H\x1b[2K\x1b\x38")) << probe;
  std::size_t asks = 0;
  for (std::size_t at = probe.find("\x1b[2;1H"); at != std::string::npos;
       at = probe.find("\x1b[2;1H", at + 1)) {
    ++asks;
  }
  EXPECT_EQ(asks, 5u);  // four glyphs, then the erase
  EXPECT_NE(probe.find("\x1b[2;1H\u2550\x1b[6n"), std::string::npos);
  EXPECT_EQ(term.writes()[3].find("\x1b[6n"), std::string::npos);
}

// Where the probe cannot work it is not sent, and the glyphs are drawn as
// they are: the bytes are exactly those of a terminal that answers
// nothing.
TEST(ConsoleProbe, IsLeftOutWhereItCannotWork) {
  struct SkipCase {
    const char* name;
    FakeTerminal::Size size;
    bool utf8;
  };
  const SkipCase cases[] = {
      {"one row", {1, 80}, true},
      {"two columns", {25, 2}, true},
      {"1 x 1", {1, 1}, true},
      {"not UTF-8", {25, 80}, false},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal asked(c.size, c.utf8);
    asked.AnswerQueries(2);
    asked.Type("abc\r").Type("d\r");
    FakeTerminal silent(c.size, c.utf8);
    silent.Type("abc\r").Type("d\r");
    Console on_asked(asked);
    Console on_silent(silent);
    EXPECT_EQ(ShortRun(on_asked), "abc|d");
    EXPECT_EQ(ShortRun(on_silent), "abc|d");
    EXPECT_EQ(asked.output(), silent.output());
    EXPECT_EQ(asked.output().find("\x1b[6n"), std::string::npos);
    EXPECT_EQ(on_asked.ambiguous_width(), Width::kOneCell);
  }
}

// Narrow answers change nothing after the probe: the bytes are those a
// terminal that is never asked gets.
TEST(ConsoleProbe, NarrowAnswersLeaveTheBytesAsTheyWere) {
  FakeTerminal asked;
  asked.AnswerQueries(1);
  asked.Type("abc\r").Type("d\r");
  FakeTerminal silent;
  silent.Type("abc\r").Type("d\r");
  Console on_asked(asked);
  Console on_silent(silent);
  ShortRun(on_asked);
  ShortRun(on_silent);
  std::string silent_after_clear;
  for (std::size_t i = 2; i < silent.writes().size(); ++i) {
    silent_after_clear += silent.writes()[i];
  }
  EXPECT_EQ(AfterProbe(asked), silent_after_clear);
}

// At the end the console waits, within the bound from the probe, for a
// fence not yet answered, so the shell reads no answer; an answered one
// is not waited for.
TEST(ConsoleProbe, TheEndWaitsForAnUnansweredFenceWithinTheBound) {
  {
    FakeTerminal term;
    term.AnswerQueries(0, false);
    term.Pause(milliseconds(300)).Type("\x1b[2;2R\x1b[?1;2c");
    Console console(term);
    console.ClearScreen();
    console.CloseConsole();
    EXPECT_TRUE(term.script_done());
    EXPECT_EQ(term.Now() - FakeTerminal::start(), milliseconds(300));
    EXPECT_EQ(console.ambiguous_width(), Width::kOneCell);
  }
  {
    FakeTerminal term;
    term.AnswerQueries(0, false);
    Console console(term);
    console.ClearScreen();
    console.CloseConsole();
    EXPECT_EQ(term.Now() - FakeTerminal::start(), Console::kProbeWait);
  }
  {
    FakeTerminal term;
    term.AnswerQueries(2);
    term.Pause(milliseconds(5000));
    Console console(term);
    console.ClearScreen();
    console.CloseConsole();
    EXPECT_EQ(term.Now(), FakeTerminal::start());
    EXPECT_EQ(console.ambiguous_width(), Width::kTwoCells);
  }
}

// Keys typed while the first ambiguous frame waits are kept for the
// entry, in order, with the answers between them taken out.
TEST(ConsoleProbe, KeysTypedDuringTheWaitAreKept) {
  FakeTerminal term;
  term.AnswerQueries(0, false);
  term.Type("x")
      .Pause(milliseconds(100))
      .Type("\x1b[2;3Ry")
      .Type("\x1b[?1;2c\r");
  Console console(term);
  console.ClearScreen();
  console.PrintText(kName);
  EXPECT_EQ(console.ambiguous_width(), Width::kTwoCells);
  console.NewLine();
  EXPECT_EQ(console.EnterLine(kPrompt), "xy");
  console.CloseConsole();
}

}  // namespace
}  // namespace services::console
