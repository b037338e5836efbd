// The built program's dialogue on a real terminal emulator: the first
// screen, the refusal of an entry with a period, the entry keys, the break
// request and every other way a run is stopped, and the exit statuses.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/dialogue_texts.hpp"
#include "e2e/run_checks.hpp"
#include "e2e/vterm_session.hpp"
#include "e2e/wide_terminal.hpp"
#include "gtest/gtest.h"
#include "sample_db.hpp"
#include "services/codepage/code_page.hpp"
#include "services/codepage/cp437.hpp"
#include "services/codepage/narrow_glyphs.hpp"
#include "services/codepage/utf8.hpp"
#include "support/database_files.hpp"
#include "support/temp_dir.hpp"

namespace e2e {
namespace {

struct Placement {
  int row;
  int col;
  std::string_view text;
};

// Where the first screen puts its texts on one terminal size, worked out
// from the console's rules: every text follows a ZoneAdvance from column 1
// (14 blanks while 0 + 14 + 14 < W), and a text longer than W is written
// from the cursor and runs on at column 1 of the next row.
struct Layout {
  const char* name;
  int rows;
  int cols;
  std::vector<Placement> texts;
  CursorPos entry;  // where the prompt ends and typed text begins
};

std::vector<Layout> Layouts() {
  // 80 columns: one row per text, all from column 15.
  std::vector<Placement> wide;
  for (size_t i = 0; i < kIntroLines.size(); ++i) {
    wide.push_back({2 + static_cast<int>(i), 15, kIntroLines[i]});
  }
  wide.push_back({12, 15, kBanner});
  wide.push_back({14, 15, kPrompt});
  // 40 columns: intro lines 1 to 7 and the banner are longer than the row,
  // so each takes 26 columns of its first row and runs on into the next;
  // intro line 8 (21 bytes) fits in columns 15 to 35. The prompt, written
  // without the fit rule, runs on into columns 1 to 10 of row 23.
  std::vector<Placement> narrow;
  for (size_t i = 0; i < 7; ++i) {
    narrow.push_back({2 + 2 * static_cast<int>(i), 15, kIntroLines[i]});
  }
  narrow.push_back({16, 15, kIntroLines[7]});
  narrow.push_back({19, 15, kBanner});
  narrow.push_back({22, 15, kPrompt});
  return {
      {"80x25", 25, 80, wide, {14, 51}},
      {"80x24", 24, 80, wide, {14, 51}},
      {"40x25", 25, 40, narrow, {23, 11}},
  };
}

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

ExpectedScreen FirstScreen(const Layout& layout) {
  ExpectedScreen screen(layout.rows, layout.cols);
  for (const Placement& p : layout.texts) screen.Put(p.row, p.col, p.text);
  return screen;
}

// The rows 1 to 24 after a refused entry on 80 columns. The entry's NewLine
// brings the cursor to row 15, which gets the refusal; the intro lines go
// on rows 16 to 23, and the four NewLines that follow on row 24 (two empty
// rows, the banner, the empty row) scroll the text area by four rows.
ExpectedScreen RefusedScreen(int rows, std::string_view entry) {
  ExpectedScreen screen(rows, 80);
  for (int i = 3; i < 8; ++i) {
    screen.Put(i - 2, 15, kIntroLines[static_cast<size_t>(i)]);
  }
  screen.Put(8, 15, kBanner);
  screen.Put(10, 15, kPrompt);
  screen.Put(10, 51, entry);
  screen.Put(11, 15, kRefusal);
  for (size_t i = 0; i < kIntroLines.size(); ++i) {
    screen.Put(12 + static_cast<int>(i), 15, kIntroLines[i]);
  }
  screen.Put(22, 15, kBanner);
  screen.Put(24, 15, kPrompt);
  return screen;
}

// A row of intro text as it went into the scrollback: trailing blanks cut.
std::string IntroRow(size_t line) {
  std::string row = std::string(14, ' ') + std::string(kIntroLines[line]);
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// Every cell of the terminal, written or cleared by the program.
::testing::AssertionResult EveryCellLightGreyOnBlack(
    const VtermSession& session) {
  int bad = 0;
  std::string where;
  for (int r = 1; r <= session.rows(); ++r) {
    for (int c = 1; c <= session.cols(); ++c) {
      ScreenCell cell = session.Cell(r, c);
      if (IsLightGreyOnBlack(cell)) continue;
      if (++bad <= 5) {
        where += "\n  (row " + std::to_string(r) + ", col " +
                 std::to_string(c) + ") \"" + cell.text +
                 "\": " + Describe(cell.fg) + " on " + Describe(cell.bg) +
                 (cell.bold ? " bold" : "") + (cell.reverse ? " reverse" : "");
      }
    }
  }
  if (bad == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << bad << " cells are not light grey on black, first:" << where;
}

// The cursor mark was visible, in every frame from `first` on, only at
// `at`.
::testing::AssertionResult CursorShownOnlyAt(const VtermSession& session,
                                             size_t first, CursorPos at) {
  const std::vector<Frame>& frames = session.frames();
  for (size_t i = first; i < frames.size(); ++i) {
    if (frames[i].visible && frames[i].cursor != at) {
      return ::testing::AssertionFailure()
             << "the cursor was visible at " << frames[i].cursor
             << " after output chunk " << i << "; it may show only at " << at;
    }
  }
  return ::testing::AssertionSuccess();
}

class DialogueTest : public ::testing::Test {
 protected:
  SessionOptions Options(int rows = 25, int cols = 80) const {
    SessionOptions options;
    options.program = ADDREXPORT_BINARY;
    options.rows = rows;
    options.cols = cols;
    options.working_dir = dir_.path();
    return options;
  }

  // Starts the program and waits until the prompt waits for keys at
  // `entry`.
  std::unique_ptr<VtermSession> StartAtPrompt(const SessionOptions& options,
                                              CursorPos entry) {
    auto session = std::make_unique<VtermSession>(options);
    prompt_shown_ = session->WaitForCursor(entry.row, entry.col, true);
    return session;
  }

  // What every run stopped from outside must leave: the terminal settings,
  // colours and scrolling as they were, the cursor mark shown, no file.
  void ExpectTerminalHandedBack(VtermSession& session) {
    EXPECT_TRUE(session.CursorVisible());
    std::optional<termios> after = session.Modes();
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(SameModes(session.modes_before(), *after));
    EXPECT_TRUE(session.PenHasDefaultColours())
        << "the default colours are not restored";
    EXPECT_FALSE(session.alt_screen_used());
    EXPECT_TRUE(session.WholeScreenScrolls())
        << "a scrolling region is left set";
  }

  test_support::TempDir dir_;
  ::testing::AssertionResult prompt_shown_ = ::testing::AssertionFailure();
};

class FirstScreenTest : public DialogueTest,
                        public ::testing::WithParamInterface<Layout> {};

TEST_P(FirstScreenTest, ShowsTheIntroBannerAndPromptRowByRow) {
  const Layout& layout = GetParam();
  auto session = StartAtPrompt(Options(layout.rows, layout.cols), layout.entry);
  ASSERT_TRUE(prompt_shown_);
  EXPECT_TRUE(ScreenMatches(*session, FirstScreen(layout)));
  EXPECT_TRUE(EveryCellLightGreyOnBlack(*session));
  EXPECT_TRUE(CursorShownOnlyAt(*session, 0, layout.entry));
  EXPECT_FALSE(session->alt_screen_used());
  EXPECT_TRUE(session->SendSignal(SIGINT));
  EXPECT_EQ(session->WaitExit(), ExitStatus::Exited(0));
}

TEST_P(FirstScreenTest, EchoesTypedTextWhereThePromptEnds) {
  const Layout& layout = GetParam();
  auto session = StartAtPrompt(Options(layout.rows, layout.cols), layout.entry);
  ASSERT_TRUE(prompt_shown_);
  ASSERT_TRUE(session->SendKeys("b17"));
  ASSERT_TRUE(
      session->WaitForCursor(layout.entry.row, layout.entry.col + 3, true));
  ExpectedScreen expected = FirstScreen(layout);
  expected.Put(layout.entry.row, layout.entry.col, "b17");
  EXPECT_TRUE(ScreenMatches(*session, expected));
  EXPECT_TRUE(EveryCellLightGreyOnBlack(*session));
  EXPECT_TRUE(session->SendSignal(SIGINT));
  EXPECT_EQ(session->WaitExit(), ExitStatus::Exited(0));
}

TEST_P(FirstScreenTest, BreakRequestAtThePromptEndsTheRunSilently) {
  const Layout& layout = GetParam();
  auto session = StartAtPrompt(Options(layout.rows, layout.cols), layout.entry);
  ASSERT_TRUE(prompt_shown_);
  ASSERT_TRUE(session->SendKeys("ab"));
  CursorPos after_ab{layout.entry.row, layout.entry.col + 2};
  ASSERT_TRUE(session->WaitForCursor(after_ab.row, after_ab.col, true));
  ASSERT_TRUE(session->SendSignal(SIGINT));
  EXPECT_EQ(session->WaitExit(), ExitStatus::Exited(0));
  ExpectedScreen expected = FirstScreen(layout);
  expected.Put(layout.entry.row, layout.entry.col, "ab");
  EXPECT_TRUE(ScreenMatches(*session, expected));
  EXPECT_EQ(session->Cursor(), after_ab);
  ExpectTerminalHandedBack(*session);
  EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Sizes, FirstScreenTest, ::testing::ValuesIn(Layouts()),
                         [](const ::testing::TestParamInfo<Layout>& param) {
                           return std::string("Screen") + param.param.name;
                         });

TEST_F(DialogueTest, EveryStopFromOutsideEndsLikeABreakRequest) {
  struct Case {
    const char* name;
    int signal;
  };
  const Case cases[] = {
      {"SIGINT with nothing typed", SIGINT},
      {"SIGTERM", SIGTERM},
      {"SIGHUP with the terminal still there", SIGHUP},
  };
  // Each case runs on its own: a failed one does not stop the rest.
  auto run = [&](const Case& c) {
    auto session = StartAtPrompt(Options(), {14, 51});
    ASSERT_TRUE(prompt_shown_);
    ASSERT_TRUE(session->SendSignal(c.signal));
    EXPECT_EQ(session->WaitExit(), ExitStatus::Exited(0));
    EXPECT_TRUE(ScreenMatches(*session, FirstScreen(Layouts()[0])));
    EXPECT_EQ(session->Cursor(), (CursorPos{14, 51}));
    ExpectTerminalHandedBack(*session);
    EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

TEST_F(DialogueTest, TerminalGoingAwayAtThePromptEndsTheRun) {
  auto session = StartAtPrompt(Options(), {14, 51});
  ASSERT_TRUE(prompt_shown_);
  session->HangUp();
  EXPECT_EQ(session->WaitExit(), ExitStatus::Exited(0));
  EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{});
}

TEST_F(DialogueTest, RefusesAnEntryWithAPeriodAndAsksAgain) {
  struct Case {
    const char* name;
    int rows;
    const char* entry;
  };
  const Case cases[] = {
      {"period inside, 25 rows", 25, "ABC.D"},
      {"period inside, 24 rows", 24, "ABC.D"},
      {"a single period", 25, "."},
      {"period at the end, lower case", 25, "b17."},
  };
  auto run = [&](const Case& c) {
    auto session = StartAtPrompt(Options(c.rows, 80), {14, 51});
    ASSERT_TRUE(prompt_shown_);
    ASSERT_TRUE(session->SendKeys(c.entry));
    ASSERT_TRUE(session->WaitForText(14, 51, c.entry));
    size_t after_enter = session->frames().size();
    ASSERT_TRUE(session->SendKeys("\r"));
    ASSERT_TRUE(session->WaitFor(
        [&] {
          return session->Text(24, 15, 36) == kPrompt &&
                 session->Cursor() == CursorPos{24, 51} &&
                 session->CursorVisible();
        },
        "the new prompt on row 24, the cursor visible at column 51"));
    EXPECT_TRUE(ScreenMatches(*session, RefusedScreen(c.rows, c.entry)));
    EXPECT_TRUE(EveryCellLightGreyOnBlack(*session));
    EXPECT_TRUE(CursorShownOnlyAt(*session, after_enter, {24, 51}));
    // The four rows that went off the top: the text area was scrolled,
    // not drawn again.
    EXPECT_EQ(
        session->scrollback(),
        (std::vector<std::string>{"", IntroRow(0), IntroRow(1), IntroRow(2)}));
    EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{});
    EXPECT_TRUE(session->SendSignal(SIGINT));
    EXPECT_EQ(session->WaitExit(), ExitStatus::Exited(0));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

// One typed key (or a few) and what the screen shows after it.
struct Check {
  int row;
  int col;
  std::string text;
};
struct Step {
  std::string keys;
  CursorPos cursor;
  std::vector<Check> checks;
  int bells = 0;  // at least this many bells rung so far
};
struct EditCase {
  const char* name;
  std::vector<Step> steps;
};

std::vector<EditCase> EditCases() {
  const std::string prompt(kPrompt);
  const std::string a30(30, 'a');
  const std::string a255(255, 'a');
  return {
      {"Backspace key (DEL) erases the last character",
       {{"abc", {14, 54}, {{14, 51, "abc"}}},
        {"\x7f", {14, 53}, {{14, 51, "ab "}}},
        {"\x7f\x7f", {14, 51}, {{14, 51, "   "}}}}},
      {"Ctrl+H acts as Backspace",
       {{"abc", {14, 54}, {{14, 51, "abc"}}},
        {"\x08", {14, 53}, {{14, 51, "ab "}}}}},
      {"Left arrow acts as Backspace",
       {{"abc", {14, 54}, {{14, 51, "abc"}}},
        {"\x1b[D", {14, 53}, {{14, 51, "ab "}}}}},
      {"Backspace on an empty entry leaves the prompt alone",
       {{"\x7f\x08", {14, 51}, {{14, 15, prompt}}},
        {"z", {14, 52}, {{14, 15, prompt + "z"}}}}},
      {"Esc erases the whole entry",
       {{"abc", {14, 54}, {{14, 51, "abc"}}},
        {"\x1b", {14, 51}, {{14, 15, prompt + "   "}}},
        {"d", {14, 52}, {{14, 51, "d  "}}}}},
      // Esc twice in one go is two Esc keys, not Alt+Esc (which would keep
      // the entry and add a blank, the cursor at column 55).
      {"Esc twice quickly erases the entry and adds nothing",
       {{"abc", {14, 54}, {{14, 51, "abc"}}},
        {"\x1b\x1b", {14, 51}, {{14, 15, prompt + "    "}}}}},
      {"keys with no character code add a blank",
       {{"a", {14, 52}, {{14, 51, "a"}}},
        {"\x1bOP", {14, 53}, {{14, 51, "a "}}},        // F1
        {"\x1b[15~", {14, 54}, {{14, 51, "a  "}}},     // F5
        {"\x1b[C", {14, 55}, {{14, 51, "a   "}}},      // Right arrow
        {"\x1b[A", {14, 56}, {{14, 51, "a    "}}},     // Up arrow
        {"\x1b[H", {14, 57}, {{14, 51, "a     "}}},    // Home
        {"\x1b[3~", {14, 58}, {{14, 51, "a      "}}},  // Delete
        {"\x1bx", {14, 59}, {{14, 51, "a       "}}},   // Alt+x
        {"b", {14, 60}, {{14, 51, "a       b"}}}}},
      {"typed UTF-8 letters become their code page 437 glyphs",
       {{"\xc3\xa4", {14, 52}, {{14, 51, "ä"}}},
        {"\xc3\x84\xc3\xa9", {14, 54}, {{14, 51, "äÄé"}}},
        {"\xe2\x82\xac", {14, 55}, {{14, 51, "äÄé "}}},  // € has none
        {"z", {14, 56}, {{14, 51, "äÄé z"}}}}},
      {"control keys are characters of the entry",
       {{"\x03", {14, 52}, {{14, 51, "♥"}}},        // Ctrl+C
        {"\x13\x1a", {14, 54}, {{14, 51, "♥‼→"}}},  // Ctrl+S, Ctrl+Z
        {"\x07", {14, 54}, {{14, 51, "♥‼→ "}}, 1},  // Ctrl+G rings
        {"\x1c", {14, 55}, {{14, 51, "♥‼→ "}}},     // Ctrl+\: right
        {"x", {14, 56}, {{14, 51, "♥‼→ x"}}}}},
      {"Tab moves to the next tab stop",
       {{"\t", {14, 57}, {{14, 15, prompt + "      "}}},
        {"x", {14, 58}, {{14, 51, "      x"}}}}},
      {"the entry runs on past the row end and Backspace goes back",
       {{a30, {15, 1}, {{14, 51, a30}}},
        {"b", {15, 2}, {{15, 1, "b"}}},
        {"\x7f", {15, 1}, {{15, 1, " "}}},
        {"\x7f", {14, 80}, {{14, 51, a30.substr(1) + " "}, {15, 1, " "}}},
        {"c", {15, 1}, {{14, 51, a30.substr(1) + "c"}}}}},
      {"the entry holds 255 bytes at most",
       {{a255, {17, 66}, {{14, 51, a30}, {17, 1, std::string(65, 'a')}}},
        {"b", {17, 66}, {{17, 66, " "}}},
        {"\x7f", {17, 65}, {{17, 64, "a "}}},
        {"c", {17, 66}, {{17, 64, "ac "}}}}},
  };
}

TEST_F(DialogueTest, EditingKeysChangeTheEntryAsTyped) {
  for (const EditCase& c : EditCases()) {
    SCOPED_TRACE(c.name);
    auto session = StartAtPrompt(Options(), {14, 51});
    ASSERT_TRUE(prompt_shown_);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1) + ": " +
                   ::testing::PrintToString(step.keys));
      ASSERT_TRUE(session->SendKeys(step.keys));
      std::string what = "the cursor at row " +
                         std::to_string(step.cursor.row) + ", column " +
                         std::to_string(step.cursor.col) + ", visible";
      for (const Check& check : step.checks) {
        what += "; row " + std::to_string(check.row) + " from column " +
                std::to_string(check.col) + ": \"" + check.text + "\"";
      }
      ASSERT_TRUE(session->WaitFor(
          [&] {
            for (const Check& check : step.checks) {
              int count = static_cast<int>(Characters(check.text).size());
              if (session->Text(check.row, check.col, count) != check.text) {
                return false;
              }
            }
            return session->Cursor() == step.cursor &&
                   session->CursorVisible() &&
                   session->bell_count() >= step.bells;
          },
          what));
    }
    EXPECT_EQ(session->Text(14, 15, 36), kPrompt);
    EXPECT_TRUE(EveryCellLightGreyOnBlack(*session));
    EXPECT_TRUE(session->SendSignal(SIGINT));
    EXPECT_EQ(session->WaitExit(), ExitStatus::Exited(0));
  }
}

TEST_F(DialogueTest, CtrlLInTheEntryClearsTheScreen) {
  auto session = StartAtPrompt(Options(), {14, 51});
  ASSERT_TRUE(prompt_shown_);
  ASSERT_TRUE(session->SendKeys("ab\x0c"));
  ASSERT_TRUE(session->WaitFor(
      [&] {
        for (int r = 1; r <= session->rows(); ++r) {
          if (!session->RowTrimmed(r).empty()) return false;
        }
        return session->Cursor() == CursorPos{1, 1} && session->CursorVisible();
      },
      "an empty screen, the cursor visible at row 1, column 1"));
  EXPECT_TRUE(EveryCellLightGreyOnBlack(*session));
  ASSERT_TRUE(session->SendKeys("x"));
  ASSERT_TRUE(session->WaitForCursor(1, 2, true));
  EXPECT_EQ(session->RowTrimmed(1), "x");
  EXPECT_TRUE(session->SendSignal(SIGINT));
  EXPECT_EQ(session->WaitExit(), ExitStatus::Exited(0));
}

TEST_F(DialogueTest, KeysTypedBeforeThePromptAreKept) {
  VtermSession session(Options());
  ASSERT_TRUE(session.SendKeys("b1"));
  ASSERT_TRUE(session.WaitForCursor(14, 53, true));
  ExpectedScreen expected = FirstScreen(Layouts()[0]);
  expected.Put(14, 51, "b1");
  EXPECT_TRUE(ScreenMatches(session, expected));
  EXPECT_TRUE(session.SendSignal(SIGINT));
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
}

TEST_F(DialogueTest, CAndPosixLocalesCountAsUtf8) {
  struct Case {
    const char* name;
    const char* variable;  // set to `value`; LANG is removed first
    const char* value;
  };
  const Case cases[] = {
      {"no locale set", nullptr, nullptr},
      {"LANG=C", "LANG", "C"},
      {"LC_ALL=POSIX", "LC_ALL", "POSIX"},
  };
  auto run = [&](const Case& c) {
    SessionOptions options = Options();
    options.env.erase("LANG");
    if (c.variable != nullptr) options.env[c.variable] = c.value;
    auto session = StartAtPrompt(options, {14, 51});
    ASSERT_TRUE(prompt_shown_);
    ASSERT_TRUE(session->SendKeys("\x03\xc3\xa4"));
    ASSERT_TRUE(session->WaitForCursor(14, 53, true));
    EXPECT_EQ(session->Text(14, 51, 2), "♥ä");
    EXPECT_TRUE(session->SendSignal(SIGINT));
    EXPECT_EQ(session->WaitExit(), ExitStatus::Exited(0));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

TEST_F(DialogueTest, RedirectedStandardStreamsChangeNothing) {
  test_support::WriteFile(dir_ / "keys.txt", "ABC.D\r");
  struct Case {
    const char* name;
    StdStream in;
    StdStream out;
    StdStream err;
  };
  const Case cases[] = {
      {"stdin from /dev/null", StdStream::DevNull(), StdStream::Terminal(),
       StdStream::Terminal()},
      {"stdin from a file of keys", StdStream::File(dir_ / "keys.txt"),
       StdStream::Terminal(), StdStream::Terminal()},
      {"stdout to a file", StdStream::Terminal(),
       StdStream::File(dir_ / "out.txt"), StdStream::Terminal()},
      {"all three redirected", StdStream::File(dir_ / "keys.txt"),
       StdStream::File(dir_ / "out.txt"), StdStream::File(dir_ / "err.txt")},
  };
  auto run = [&](const Case& c) {
    SessionOptions options = Options();
    options.stdin_stream = c.in;
    options.stdout_stream = c.out;
    options.stderr_stream = c.err;
    auto session = StartAtPrompt(options, {14, 51});
    ASSERT_TRUE(prompt_shown_);
    ASSERT_TRUE(session->SendKeys("x"));
    ASSERT_TRUE(session->WaitForCursor(14, 52, true));
    ExpectedScreen expected = FirstScreen(Layouts()[0]);
    expected.Put(14, 51, "x");
    EXPECT_TRUE(ScreenMatches(*session, expected));
    ASSERT_TRUE(session->SendSignal(SIGINT));
    EXPECT_EQ(session->WaitExit(), ExitStatus::Exited(0));
    ExpectTerminalHandedBack(*session);
    for (const StdStream* s : {&c.out, &c.err}) {
      if (s->kind == StdStream::Kind::kFile) {
        EXPECT_EQ(test_support::ReadFile(s->path), "") << s->path;
      }
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

TEST_F(DialogueTest, WithoutATerminalSaysSoInOneLineOnStandardError) {
  const std::vector<std::string> command_lines[] = {
      {}, {"--codepage=850"}, {"--codepage", "IBM866"}};
  for (const std::vector<std::string>& args : command_lines) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args.back());
    SessionOptions options = Options();
    options.args = args;
    DetachedRun run = RunWithoutTerminal(options);
    EXPECT_EQ(run.status, ExitStatus::Exited(1));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("addrexport: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("/dev/tty"), std::string::npos) << run.err;
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.back(), '\n') << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{});
  }
}

TEST_F(DialogueTest, AcceptedEntryInAnEmptyFolderEndsWithFileEmpty) {
  auto session = StartAtPrompt(Options(), {14, 51});
  ASSERT_TRUE(prompt_shown_);
  ASSERT_TRUE(session->SendKeys("b17"));
  ASSERT_TRUE(session->WaitForCursor(14, 54, true));
  size_t after_enter = session->frames().size();
  ASSERT_TRUE(session->SendKeys("\r"));
  EXPECT_EQ(session->WaitExit(), ExitStatus::Exited(0));
  // The entry's NewLine, two rows holding a single blank, then the
  // message after a ZoneAdvance; the run's last NewLine leaves the cursor
  // on row 18.
  ExpectedScreen expected = FirstScreen(Layouts()[0]);
  expected.Put(14, 51, "b17");
  expected.Put(17, 15, kFileEmpty);
  EXPECT_TRUE(ScreenMatches(*session, expected));
  EXPECT_EQ(session->Cursor(), (CursorPos{18, 1}));
  EXPECT_TRUE(CursorShownOnlyAt(*session, after_enter, {18, 1}));
  ExpectTerminalHandedBack(*session);
  EXPECT_EQ(FilesIn(dir_.path()),
            (std::vector<std::string>{"B17.ADD", "B17.ASC", "B17.KEY"}));
  for (const char* name : {"B17.ADD", "B17.ASC", "B17.KEY"}) {
    EXPECT_EQ(std::filesystem::file_size(dir_ / name), 0u) << name;
  }
}

// Names full of glyphs of ambiguous width (code page 437 bytes): accented
// letters, a whole field of box pieces, Greek, fractions, shades, blocks.
const char* const kAmbiguousNames[] = {
    "J\x81rgen M\x81ller-L\x81"
    "denscheidt",
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD",
    "\xE0\xE1\xE2 \xAB \xA8Qu\x82? \xA4"
    "and\xA3 \xDB\xB2\xB1\xB0",
    "Ren\x82"
    "e Dubois \xC9\xCD\xBB \xBA\xBA \x91\xF8\xF1",
};

// The UTF-8 glyphs of code page 437 bytes.
std::string Glyphs(std::string_view bytes) {
  std::string text;
  for (const char b : bytes) {
    text += services::codepage::GlyphUtf8(static_cast<unsigned char>(b));
  }
  return text;
}

// One screen's cells, [row - 1][col - 1], each as its UTF-8 text.
using Cells = std::vector<std::vector<std::string>>;

Cells CellsOf(const ExpectedScreen& screen) {
  Cells cells;
  for (int r = 1; r <= screen.rows(); ++r)
    cells.push_back(Characters(screen.Row(r)));
  return cells;
}

// The same cells with every glyph of ambiguous width as its stand-in.
Cells WithStandIns(Cells cells) {
  for (auto& row : cells) {
    for (std::string& cell : row) {
      const auto decoded = services::codepage::DecodeUtf8(cell);
      if (const auto* stand_in =
              services::codepage::FindNarrowStandIn(decoded.code_point)) {
        cell = std::string(stand_in->text);
      }
    }
  }
  return cells;
}

// How many cells of a screen read by `text` differ from `expected`.
template <typename Text>
int OutOfPlace(const Cells& expected, Text text) {
  int differ = 0;
  for (std::size_t r = 0; r < expected.size(); ++r) {
    for (std::size_t c = 0; c < expected[r].size(); ++c) {
      const std::string shown =
          text(static_cast<int>(r) + 1, static_cast<int>(c) + 1);
      differ += shown != expected[r][c];
    }
  }
  return differ;
}

// The session's screen shows `expected`, cell for cell. Fed to a terminal
// that draws ambiguous glyphs two cells wide, what the program sent keeps
// every cell in its column when it drew them as stand-ins (`stand_ins`);
// drawn as they are, the glyphs push the rest out of its columns there,
// which is what the stand-ins are for.
void ExpectCellsInPlace(const VtermSession& session, const Cells& expected,
                        bool stand_ins) {
  EXPECT_EQ(OutOfPlace(expected,
                       [&session](int r, int col) {
                         return session.Cell(r, col).text;
                       }),
            0)
      << session.Dump();
  WideTerminal wide_terminal(25, 80);
  wide_terminal.Feed(session.output());
  const int misplaced = OutOfPlace(expected, [&wide_terminal](int r, int col) {
    return wide_terminal.Text(r, col);
  });
  if (stand_ins) {
    EXPECT_EQ(misplaced, 0) << "on a terminal that draws them wide";
  } else {
    EXPECT_GT(misplaced, 0);
  }
}

// A run on a database of such names, on a terminal that answers the
// program's width probe in every way a terminal may: at once (narrow or
// wide), with the fence only, after the program's deadline, never, or as
// libvterm does. The prompt comes without waiting for the answers, no
// answer becomes a key (the entry typed opens exactly B17, so the run
// ends ALL DONE with the right export), nothing is left on the terminal's
// input for the shell, and the screen is today's in narrow mode; in wide
// mode it holds the stand-ins, and a terminal that draws ambiguous glyphs
// wide shows every cell in its column.
TEST_F(DialogueTest, TheWidthProbeIsAnsweredInEveryWayAndNeverTypes) {
  test_support::Database db;
  std::vector<std::string> records;
  for (const char* name : kAmbiguousNames) {
    db.AddAddress(name, "1 High Street");
    records.push_back(db.addresses.back());
  }
  db.Write(dir_.path(), "B17");
  ExpectedScreen today = FirstScreenWith("b17");
  for (std::size_t i = 0; i < records.size(); ++i) {
    const int row = 17 + static_cast<int>(i);
    today.Put(row, 15, kEchoHead);
    today.Put(row, 32, Glyphs(records[i].substr(0, 28)));
  }
  today.Put(22, 15, kAllDone);
  const Cells narrow_cells = CellsOf(today);
  const Cells wide_cells = WithStandIns(narrow_cells);

  struct ProbeCase {
    const char* name;
    QueryAnswers answers;
    bool wide;
    bool late;  // the answers come while the entry waits
  };
  const ProbeCase cases[] = {
      {"narrow at once", {true, 1, true, Duration(0)}, false, false},
      {"wide at once", {true, 2, true, Duration(0)}, true, false},
      {"fence only", {true, 0, true, Duration(0)}, false, false},
      {"wide, after the deadline",
       {true, 2, true, Duration(1500)},
       false,
       true},
      {"never", {true, 2, true, std::nullopt}, false, false},
      {"libvterm's own answers", {}, false, false},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionOptions options = ProgramIn(dir_.path());
    options.answers = c.answers;
    VtermSession session(options);
    ASSERT_TRUE(session.WaitForCursor(14, 51, true)) << "the prompt";
    const int keyboard = OpenTerminalOf(session.pid());
    ASSERT_GE(keyboard, 0) << "cannot open the program's terminal";
    if (c.late) {
      EXPECT_GT(session.answers_waiting(), 0u)
          << "the prompt waited for the answers";
    }
    ASSERT_TRUE(session.SendKeys("b17"));
    if (c.late) {
      ASSERT_TRUE(
          session.WaitFor([&session] { return session.answers_waiting() == 0; },
                          "the late answers sent", Timeout(Duration(5000))));
    }
    ASSERT_TRUE(session.WaitForCursor(14, 54, true));
    ASSERT_TRUE(session.SendKeys("\r"));
    EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
    EXPECT_EQ(PendingInput(keyboard), "") << "left for the shell";
    close(keyboard);
    EXPECT_EQ(test_support::ReadFile(dir_ / "B17.ASC"), ExportOf(records));

    ExpectCellsInPlace(session, c.wide ? wide_cells : narrow_cells, c.wide);
  }
}

// --- Another code page: --codepage=CP ----------------------------------

// The bytes `utf8` is stored as in code page `page`.
std::string StoredIn(services::codepage::CodePage page, std::string_view utf8) {
  std::string bytes;
  while (!utf8.empty()) {
    const auto decoded = services::codepage::DecodeUtf8(utf8);
    const auto byte = page.ByteOfTyped(decoded.code_point);
    EXPECT_TRUE(byte.has_value()) << utf8;
    bytes.push_back(static_cast<char>(byte.value_or('?')));
    utf8.remove_prefix(decoded.length);
  }
  return bytes;
}

// The glyphs a screen in code page `page` shows for `bytes`.
std::string GlyphsIn(services::codepage::CodePage page,
                     std::string_view bytes) {
  std::string text;
  for (const char b : bytes) {
    text += page.GlyphUtf8(static_cast<unsigned char>(b));
  }
  return text;
}

// The office in Lisbon stored its names in code page 850. Run as ever,
// the echo rows read the bytes as code page 437 (αscar, S╞o); with
// --codepage=850, however it is written, they read as the office typed
// them. NAME.ASC is byte for byte the same every time: the records' own
// bytes.
TEST_F(DialogueTest, UnderCodePage850TheNamesReadRightAndTheExportIsTheSame) {
  std::string address_file;
  for (const tools::sample_db::ArchiveFile& file :
       tools::sample_db::MakeLisboaOffice()) {
    const std::string name = file.path.substr(file.path.find('/') + 1);
    test_support::WriteFile(dir_ / name, file.bytes);
    if (name == "CLIENTES.ADD") address_file = file.bytes;
  }
  // The live keys point at records 3, 4, 5, 6 and 8; key 6 is deleted.
  std::vector<std::string> exported;
  for (const int record : {3, 4, 5, 6, 8}) {
    exported.push_back(
        address_file.substr(static_cast<std::size_t>(record - 1) * 128, 128));
  }
  const std::string expected_export = ExportOf(exported);
  const struct Names {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string_view> names;  // as the echo rows show them
  } runs[] = {
      {"as ever, code page 437",
       {},
       {"José Gonçalves αscar", "Maria da Conceiç╞o SimΣes", "╢ngela Araújo",
        "╡LVARO BRAGANÇA", "Inês Ferreira"}},
      {"--codepage=850",
       {"--codepage=850"},
       {"José Gonçalves Óscar", "Maria da Conceição Simões", "Ângela Araújo",
        "ÁLVARO BRAGANÇA", "Inês Ferreira"}},
      {"--codepage IBM850",
       {"--codepage", "IBM850"},
       {"José Gonçalves Óscar", "Maria da Conceição Simões", "Ângela Araújo",
        "ÁLVARO BRAGANÇA", "Inês Ferreira"}},
  };
  for (const Names& run : runs) {
    SCOPED_TRACE(run.name);
    SessionOptions options = Options();
    options.args = run.args;
    VtermSession session(options);
    ASSERT_TRUE(EnterBillingCode(session, "clientes"));
    EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
    ExpectedScreen expected = FirstScreenWith("clientes");
    for (std::size_t i = 0; i < run.names.size(); ++i) {
      const int row = 17 + static_cast<int>(i);
      expected.Put(row, 15, kEchoHead);
      expected.Put(row, 32, run.names[i]);
    }
    expected.Put(23, 15, kAllDone);
    EXPECT_TRUE(ScreenMatches(session, expected));
    EXPECT_EQ(session.Cursor(), (CursorPos{24, 1}));
    EXPECT_EQ(test_support::ReadFile(dir_ / "CLIENTES.ASC"), expected_export)
        << "NAME.ASC holds the stored bytes, whatever the code page";
    if (std::getenv("ADDREXPORT_E2E_PRINT_SCREENS") != nullptr) {
      std::printf("%s\n%s\n", run.name, session.Dump().c_str());
    }
  }
}

// A billing code typed with a letter of code page 850 but not of 437:
// under --codepage=850, ã is byte 0xC6, shown as ã at the prompt; the
// code is upper-cased by the byte rule (S, 0xC6, O) and its files are
// named on the host as ever, each byte read in code page 437 (S╞O.KEY).
// Without the option ã has no byte: it enters a byte 0, which no file
// name can hold (error 64).
TEST_F(DialogueTest, ANameTypedWithALetterOfCodePage850) {
  const services::codepage::CodePage cp850 =
      *services::codepage::CodePage::OfNumber(850);
  test_support::Database db;
  db.AddAddress(StoredIn(cp850, "João Conceição"),
                StoredIn(cp850, "Rua São Bento 3"));
  const std::string record = db.addresses.back();
  db.Write(dir_.path(), "S\u255EO");  // "S╞O": the bytes S, 0xC6, O

  SessionOptions options = Options();
  options.args = {"--codepage=850"};
  VtermSession session(options);
  ASSERT_TRUE(session.WaitForCursor(14, 51, true));
  ASSERT_TRUE(session.SendKeys("S\u00E3o"));
  ASSERT_TRUE(session.WaitForCursor(14, 54, true));
  EXPECT_EQ(session.Text(14, 51, 3), "São");
  ASSERT_TRUE(session.SendKeys("\r"));
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
  ExpectedScreen expected = FirstScreenWith("São");
  expected.Put(17, 15, kEchoHead);
  expected.Put(17, 32, "João Conceição");
  expected.Put(19, 15, kAllDone);
  EXPECT_TRUE(ScreenMatches(session, expected));
  EXPECT_EQ(FilesIn(dir_.path()),
            (std::vector<std::string>{"S\u255EO.ADD", "S\u255EO.ASC",
                                      "S\u255EO.KEY"}));
  EXPECT_EQ(test_support::ReadFile(dir_ / "S\u255EO.ASC"), ExportOf({record}));

  VtermSession as_437(Options());
  ASSERT_TRUE(EnterBillingCode(as_437, "S\u00E3o"));
  EXPECT_EQ(as_437.WaitExit(), ExitStatus::Exited(64));
  EXPECT_EQ(as_437.Text(14, 51, 3), "S o") << "ã entered as byte 0";
  EXPECT_TRUE(ShowsErrorReport(as_437, 64));
}

// --codepage=437 is the default named: every byte sent to the terminal is
// the same as without the option.
TEST_F(DialogueTest, CodePage437NamedSendsTheSameBytes) {
  test_support::Database db;
  for (const char* name : kAmbiguousNames) db.AddAddress(name, "1 High Street");
  db.Write(dir_.path(), "B17");
  std::string outputs[2];
  const std::vector<std::string> command_lines[] = {{}, {"--codepage=cp437"}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "no option" : "--codepage=cp437");
    SessionOptions options = Options();
    options.args = command_lines[i];
    VtermSession session(options);
    ASSERT_TRUE(EnterBillingCode(session, "b17"));
    EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
    outputs[i] = session.output();
  }
  EXPECT_EQ(outputs[0], outputs[1]);
}

// Names of an office that ran code page 866, under --codepage=866: drawn
// as they are on a terminal that draws every glyph one cell wide, and as
// one-cell stand-ins where the terminal says it draws ambiguous glyphs
// wide (the Cyrillic letters are all of ambiguous width): then every cell
// stays in its column on such a terminal too.
TEST_F(DialogueTest, CodePage866OnATerminalThatDrawsAmbiguousGlyphsWide) {
  const services::codepage::CodePage cp866 =
      *services::codepage::CodePage::OfNumber(866);
  test_support::Database db;
  std::vector<std::string> records;
  for (const char* name :
       {"Иван Петров", "Анна Каренина, ул. Щукина 7",
        "АБВГДЕЁЖЗИЙКЛМНОП РСТУФХЦЧШ", "ЩЪЫЬЭЮЯ абвгдеёжзийклмноп",
        "рстуфхцчшщъыьэюя ═╬░▒▓█"}) {
    db.AddAddress(StoredIn(cp866, name), "1 High Street");
    records.push_back(db.addresses.back());
  }
  db.Write(dir_.path(), "B17");
  ExpectedScreen screen = FirstScreenWith("b17");
  for (std::size_t i = 0; i < records.size(); ++i) {
    const int row = 17 + static_cast<int>(i);
    screen.Put(row, 15, kEchoHead);
    screen.Put(row, 32, GlyphsIn(cp866, records[i].substr(0, 28)));
  }
  screen.Put(23, 15, kAllDone);
  const Cells narrow_cells = CellsOf(screen);
  const Cells wide_cells = WithStandIns(narrow_cells);
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "narrow");
    SessionOptions options = Options();
    options.args = {"--codepage=866"};
    options.answers = {true, wide ? 2 : 1, true, Duration(0)};
    VtermSession session(options);
    ASSERT_TRUE(EnterBillingCode(session, "b17"));
    EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
    EXPECT_EQ(test_support::ReadFile(dir_ / "B17.ASC"), ExportOf(records));
    ExpectCellsInPlace(session, wide ? wide_cells : narrow_cells, wide);
  }
}

}  // namespace
}  // namespace e2e
