// The end-to-end harness itself, run against small shell programs: what it
// reads back from the screen, what it sends, and how it waits.
#include <signal.h>

#include <string>
#include <vector>

#include "e2e/vterm_session.hpp"
#include "e2e/wide_terminal.hpp"
#include "gtest/gtest-spi.h"
#include "gtest/gtest.h"
#include "support/temp_dir.hpp"

namespace e2e {
namespace {

// Every session test here turns a one-line script into options for /bin/sh and lets the harness
// run it on a pseudo-terminal whose output feeds an emulated screen. A script that must be caught
// midway prints a marker such as "ready" and then blocks or loops, so the test waits for the
// marker before it sends a key, signal or resize. For a script that just ends, WaitExit comes
// first, so that the checks see the final screen. The last two tests need no child: they feed the
// width-aware screen models directly.
SessionOptions Shell(const std::string& script, int rows = 25, int cols = 80) {
  SessionOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  options.rows = rows;
  options.cols = cols;
  return options;
}

TEST(VtermSessionTest, ReadsTextAtItsRowAndColumn) {
  struct Case {
    const char* name;
    const char* script;
    int row;
    int col;
    const char* text;
  };
  // Doubled backslashes leave the escapes to the shell's printf. From column 79, "abc" puts a and
  // b in columns 79 and 80 and c in row 3, column 1; the three-byte heart and two-byte umlaut
  // likewise fill just those two columns before x wraps.
  const Case cases[] = {
      {"plain text", "printf 'hello'", 1, 1, "hello"},
      {"placed text", "printf '\\033[3;5Hthere'", 3, 5, "there"},
      {"utf-8 glyphs", "printf '\\033[2;79H\\342\\231\\245\\303\\244x'", 2, 79,
       "♥ä"},
      {"wrap at the last column", "printf '\\033[2;79Habc'", 3, 1, "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VtermSession session(Shell(c.script));
    ASSERT_TRUE(session.WaitForText(c.row, c.col, c.text));
    EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
  }
}

TEST(VtermSessionTest, RowHasOneCharacterPerColumn) {
  VtermSession session(Shell("printf '\\033[2;3Ha\\342\\231\\245b'", 5, 10));
  ASSERT_EQ(session.WaitExit(), ExitStatus::Exited(0));
  EXPECT_EQ(session.Row(1), "          ");
  EXPECT_EQ(session.Row(2), "  a♥b     ");
  EXPECT_EQ(session.RowTrimmed(2), "  a♥b");
  // Position and length count columns, not bytes: the heart takes three bytes but one column, so
  // two columns from column 4 give the heart and b.
  EXPECT_EQ(session.Text(2, 4, 2), "♥b");
  EXPECT_EQ(session.Cell(2, 4).text, "♥");
  EXPECT_EQ(session.Cell(3, 1).text, " ");
}

TEST(VtermSessionTest, TellsColoursApart) {
  // The screen is cleared while palette colours 7 on 0 are set, so even cells that get no text,
  // such as column 30, carry them. Each letter then changes the attributes before it is drawn, and
  // the closing reset is what lets the pen check at the end pass.
  VtermSession session(
      Shell("printf '\\033[37;40m\\033[2J\\033[1;1Ha\\033[0mb\\033[1;37;40mc"
            "\\033[0;38;2;170;170;170;48;2;0;0;0md\\033[0;97;40me\\033[0;7m"
            "f\\033[0m'"));
  ASSERT_EQ(session.WaitExit(), ExitStatus::Exited(0));
  struct Case {
    const char* name;
    int col;
    bool grey_on_black;
  };
  // Default colours must not count as grey on black even where a terminal shows them alike; bold,
  // bright white and reverse must fail too. Only the explicit palette pair and its RGB equal, 170
  // on 0, pass.
  const Case cases[] = {
      {"palette 7 on palette 0", 1, true},
      {"default colours", 2, false},
      {"bold", 3, false},
      {"rgb grey on rgb black", 4, true},
      {"bright white", 5, false},
      {"reverse", 6, false},
      {"cleared with the pen set", 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenCell cell = session.Cell(1, c.col);
    EXPECT_EQ(IsLightGreyOnBlack(cell), c.grey_on_black)
        << Describe(cell.fg) << " on " << Describe(cell.bg);
  }
  EXPECT_TRUE(session.PenHasDefaultColours());
}

TEST(VtermSessionTest, TracksTheCursorAndItsVisibility) {
  // The read holds the script between hiding and showing the cursor, so the hidden state can be
  // observed before the carriage return lets it go on.
  VtermSession session(
      Shell("printf '\\033[?25l\\033[4;7H'; read a; printf '\\033[?25h'"));
  ASSERT_TRUE(session.WaitForCursor(4, 7, false));
  EXPECT_EQ(session.Cursor(), (CursorPos{4, 7}));
  ASSERT_TRUE(session.SendKeys("\r"));
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
  EXPECT_TRUE(session.CursorVisible());
  ASSERT_FALSE(session.frames().empty());
  // The cursor is visible again by now, so only the recorded frames can still prove that it was
  // hidden.
  EXPECT_FALSE(session.frames().front().visible);
}

TEST(VtermSessionTest, TheChildHasThePtyAsControllingTerminal) {
  // Opening /dev/tty works only for a process with a controlling terminal. The size differs from
  // the 25 by 80 default, so the answer shows that the requested size reached the pty.
  VtermSession session(
      Shell("stty size </dev/tty; printf 'tty ok' >/dev/tty", 30, 100));
  ASSERT_TRUE(session.WaitForText(1, 1, "30 100"));
  ASSERT_TRUE(session.WaitForText(2, 1, "tty ok"));
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
}

TEST(VtermSessionTest, SendsKeysAsTyped) {
  // Raw mode is set before "ready" is printed, and keys are sent only after that. In cooked mode
  // the 7f would erase the a and the carriage return would arrive as a line feed, so od would show
  // other bytes.
  VtermSession session(
      Shell("stty raw -echo; echo ready; head -c 4 | od -An -tx1; stty sane"));
  ASSERT_TRUE(session.WaitForText(1, 1, "ready"));
  ASSERT_TRUE(session.SendKeys("a\x7f\x1b\r"));
  // Raw mode: no carriage return after the line feed.
  ASSERT_TRUE(session.WaitForText(2, 6, " 61 7f 1b 0d"));
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
}

TEST(VtermSessionTest, AnswersTheTerminalsQueries) {
  // The query is sent from row 3, column 5, so the reply is ESC [ 3 ; 5 R, exactly the six bytes
  // head waits for. Raw mode delivers them without a line end, and no echo keeps them off the
  // screen.
  VtermSession session(
      Shell("stty raw -echo; printf '\\033[3;5H\\033[6n'; "
            "r=$(head -c 6 | od -An -tx1); stty sane; echo; echo \"$r\""));
  ASSERT_TRUE(session.WaitForText(4, 1, " 1b 5b 33 3b 35 52"));
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
}

// The scripted answers: the width they claim, the fence, each after its
// delay or never, and libvterm's own answers dropped.
TEST(VtermSessionTest, AnswersQueriesByTheScript) {
  struct AnswerCase {
    const char* name;
    QueryAnswers answers;
    const char* seen;  // od's bytes of what came back within 2 s
  };
  // The script draws a plain x, one cell wide, so a true report would give column 2. A claimed
  // width of 2 must give column 3 (byte 33), which proves that the scripted answer was used. Width
  // 0 leaves out the cursor report, and only the seven bytes of the fence reply arrive.
  const AnswerCase cases[] = {
      {"wide at once",
       {true, 2, true, Duration(0)},
       " 1b 5b 32 3b 33 52 1b 5b 3f 31 3b 32 63"},
      {"narrow at once",
       {true, 1, true, Duration(0)},
       " 1b 5b 32 3b 32 52 1b 5b 3f 31 3b 32 63"},
      {"fence only", {true, 0, true, Duration(0)}, " 1b 5b 3f 31 3b 32 63"},
      {"late",
       {true, 2, true, Duration(500)},
       " 1b 5b 32 3b 33 52 1b 5b 3f 31 3b 32 63"},
      {"never", {true, 2, true, std::nullopt}, ""},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // With min 0 and time 10 a read gives up after one second of silence, so the missing answers
    // end head early instead of blocking it; the 500 ms delay still fits. Thirteen bytes are the
    // six-byte cursor report plus the fence. The brackets give the wait something to find when
    // nothing came back.
    SessionOptions options = Shell(
        "stty raw -echo min 0 time 10; printf '\\033[2;1Hx\\033[6n\\033[c'; "
        "r=$(head -c 13 | od -An -tx1); stty sane; echo; echo \"[$r]\"");
    options.answers = c.answers;
    VtermSession session(options);
    ASSERT_TRUE(session.WaitForText(3, 1, "[" + std::string(c.seen) + "]"));
    EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
  }
}

TEST(VtermSessionTest, SeesWhetherTheTerminalSettingsCameBack) {
  struct Case {
    const char* name;
    const char* script;
    bool restored;
  };
  const Case cases[] = {
      {"left alone", "true", true},
      {"raw mode left on", "stty raw -echo", false},
      {"raw mode undone", "s=$(stty -g); stty raw -echo; stty \"$s\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VtermSession session(Shell(c.script));
    ASSERT_EQ(session.WaitExit(), ExitStatus::Exited(0));
    // The settings are read from the pty after the child has gone, so they are what a program
    // would leave to the user's shell.
    std::optional<termios> after = session.Modes();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(static_cast<bool>(SameModes(session.modes_before(), *after)),
              c.restored);
  }
}

TEST(VtermSessionTest, ReportsHowTheChildEnded) {
  struct Case {
    const char* name;
    const char* script;
    int signal;  // sent once "ready" shows; 0: none
    ExitStatus status;
  };
  // Traps are set before "ready" is printed, so the signal cannot come too early. A shell runs a
  // trap only once its foreground command ends, hence the short sleeps. With exec the sleep
  // replaces the shell, so the signal's death is reported directly and not as a shell exit code.
  const Case cases[] = {
      {"exit code", "echo ready; exit 3", 0, ExitStatus::Exited(3)},
      {"trapped SIGINT",
       "trap 'exit 7' INT; echo ready; while :; do sleep 0.05; done", SIGINT,
       ExitStatus::Exited(7)},
      {"killed by SIGTERM", "echo ready; exec sleep 30", SIGTERM,
       ExitStatus::Signalled(SIGTERM)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VtermSession session(Shell(c.script));
    ASSERT_TRUE(session.WaitForText(1, 1, "ready"));
    if (c.signal != 0) {
      EXPECT_TRUE(session.SendSignal(c.signal));
    }
    EXPECT_EQ(session.WaitExit(), c.status);
  }
}

TEST(VtermSessionTest, HangUpSendsSighup) {
  VtermSession session(Shell("echo ready; exec sleep 30"));
  ASSERT_TRUE(session.WaitForText(1, 1, "ready"));
  session.HangUp();
  EXPECT_EQ(session.WaitExit(), ExitStatus::Signalled(SIGHUP));
  EXPECT_EQ(session.RowTrimmed(1), "ready");
  // After the hang-up there are no terminal settings left to read, while the screen keeps what was
  // drawn before it.
  EXPECT_FALSE(session.Modes().has_value());
}

TEST(VtermSessionTest, ResizeReachesTheChild) {
  // The trap asks the terminal for its size, so "30 100" shows that both the signal and the new
  // dimensions arrived; its exit ends the endless loop.
  VtermSession session(
      Shell("trap 'stty size; exit 0' WINCH; echo ready; "
            "while :; do sleep 0.05; done"));
  ASSERT_TRUE(session.WaitForText(1, 1, "ready"));
  ASSERT_TRUE(session.Resize(30, 100));
  ASSERT_TRUE(session.WaitForText(2, 1, "30 100"));
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
  EXPECT_EQ(session.rows(), 30);
  EXPECT_EQ(session.cols(), 100);
}

TEST(VtermSessionTest, AWaitThatCannotSucceedFailsWithTheScreen) {
  // The sleep keeps the child alive, so it is the 100 ms limit that ends the wait and not the end
  // of output.
  VtermSession session(Shell("echo shown; exec sleep 30"));
  ASSERT_TRUE(session.WaitForText(1, 1, "shown"));
  ::testing::AssertionResult waited =
      session.WaitForText(1, 1, "never", Duration(100));
  EXPECT_FALSE(waited);
  EXPECT_NE(std::string(waited.message()).find(" 1|shown"), std::string::npos)
      << waited.message();
  EXPECT_TRUE(session.SendSignal(SIGKILL));
  EXPECT_EQ(session.WaitExit(), ExitStatus::Signalled(SIGKILL));
}

TEST(VtermSessionTest, AWaitEndsWhenNoMoreOutputCanCome) {
  VtermSession session(Shell("echo done"));
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
  // The minute is only an upper bound: with the child gone the wait should return at once, and a
  // regression would show as a very slow test.
  EXPECT_FALSE(session.WaitForText(2, 1, "more", Timeout(Duration(60000))));
}

TEST(VtermSessionTest, KillsAChildThatDoesNotExitInTime) {
  VtermSession session(Shell("exec sleep 30"));
  ExitStatus status;
  // WaitExit records a test failure of its own on a timeout. The macro catches it and checks its
  // text, while the assignment inside still hands the status to the checks below.
  EXPECT_NONFATAL_FAILURE(status = session.WaitExit(Duration(100)),
                          "the program to exit");
  EXPECT_EQ(status.kind, ExitStatus::Kind::kTimedOut);
  // The timed-out child has already been killed, so there is no process left to signal.
  EXPECT_FALSE(session.SendSignal(SIGTERM));
}

TEST(VtermSessionTest, RedirectsTheStandardStreams) {
  test_support::TempDir dir;
  test_support::WriteFile(dir / "in.txt", "from a file\n");
  // Only what is written to /dev/tty may reach the screen. If the redirected "err" leaked there,
  // it would take row 2 and push the folder name down.
  SessionOptions options = Shell(
      "read line; echo \"$line\"; echo on-tty >/dev/tty; "
      "echo err >&2; pwd >/dev/tty; echo $TERM $LANG >/dev/tty");
  options.working_dir = dir.path();
  options.stdin_stream = StdStream::File(dir / "in.txt");
  options.stdout_stream = StdStream::File(dir / "out.txt");
  options.stderr_stream = StdStream::DevNull();
  VtermSession session(options);
  ASSERT_EQ(session.WaitExit(), ExitStatus::Exited(0));
  EXPECT_EQ(test_support::ReadFile(dir / "out.txt"), "from a file\n");
  EXPECT_EQ(session.RowTrimmed(1), "on-tty");
  EXPECT_EQ(session.RowTrimmed(2), dir.path().string());
  EXPECT_EQ(session.RowTrimmed(3), "xterm-256color C.UTF-8");
}

TEST(VtermSessionTest, ScrollProbeSeesALeftoverScrollingRegion) {
  struct Case {
    const char* name;
    const char* script;
    bool whole;
  };
  const Case cases[] = {
      {"no region", "true", true},
      {"rows 1 to 24 left set", "printf '\\033[1;24r'", false},
      {"region reset", "printf '\\033[1;24r\\033[r'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VtermSession session(Shell(c.script));
    ASSERT_EQ(session.WaitExit(), ExitStatus::Exited(0));
    // The child has ended, so the probe tests the state it left in the emulator. With rows 1 to 24
    // as the region, row 25 stays put and the whole screen cannot scroll.
    EXPECT_EQ(session.WholeScreenScrolls(), c.whole);
  }
}

TEST(VtermSessionTest, KeepsRowsScrolledOffTheTop) {
  // On two rows, the line feed after "two" pushes "one" off and the one after "three" pushes "two"
  // off, which leaves "three" on row 1 above an empty row.
  VtermSession session(Shell("printf 'one\\ntwo\\nthree\\n'", 2, 20));
  ASSERT_EQ(session.WaitExit(), ExitStatus::Exited(0));
  EXPECT_EQ(session.scrollback(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(session.RowTrimmed(1), "three");
}

TEST(VtermSessionTest, SeesTheAlternateScreenAndTheBell) {
  VtermSession session(Shell("printf '\\a\\033[?1049h\\033[?1049l'"));
  ASSERT_EQ(session.WaitExit(), ExitStatus::Exited(0));
  // The script is back on the main screen when it ends, so this has to come from a record kept
  // during the run.
  EXPECT_TRUE(session.alt_screen_used());
  EXPECT_EQ(session.bell_count(), 1);
}

TEST(VtermSessionTest, AProgramThatCannotStartThrows) {
  SessionOptions options;
  options.program = "/nonexistent/program";
  // A failed start must surface from the constructor and not as an exit status, which could be
  // taken for the program's own.
  EXPECT_THROW(VtermSession session(options), std::runtime_error);
}

TEST(RunWithoutTerminalTest, TheChildHasNoControllingTerminal) {
  // The subshell confines the failed redirection, which on a special built-in such as the colon
  // would end the whole script. Its error message is discarded, so stderr holds exactly the one
  // line expected.
  DetachedRun run = RunWithoutTerminal(
      Shell("echo out; if (: </dev/tty) 2>/dev/null; then exit 0; fi; "
            "echo 'no tty' >&2; exit 3"));
  EXPECT_EQ(run.status, ExitStatus::Exited(3));
  EXPECT_EQ(run.out, "out\n");
  EXPECT_EQ(run.err, "no tty\n");
}

// The width-aware model against what the terminals that draw ambiguous
// characters wide were seen to do.
TEST(WideTerminalTest, DrawsAmbiguousCharactersTwoCellsWide) {
  struct WideCase {
    const char* name;
    std::string bytes;
    int ambiguous;
    std::vector<std::string> row1;  // cells 1..6
    std::vector<std::string> row2;  // cells 1..2
  };
  // An empty string marks the right half of a wide character. With six columns, "abcde" leaves one
  // cell, too few for a wide letter, so it wraps and column 6 stays blank. In the last case the
  // digits after ESC are written as hex escapes because "\x1b7" would be read as a single, longer
  // escape.
  const WideCase cases[] = {
      {"a box piece takes two cells",
       "a\u2550b",
       2,
       {"a", "\u2550", "", "b", " ", " "},
       {" ", " "}},
      {"one cell each when ambiguous is narrow",
       "a\u2550b",
       1,
       {"a", "\u2550", "b", " ", " ", " "},
       {" ", " "}},
      {"a combining mark joins its letter",
       "u\u0308x",
       2,
       {"u\u0308", "x", " ", " ", " ", " "},
       {" ", " "}},
      {"writing on the right half erases the whole",
       "\u00FC\x1b[1;2Hr",
       2,
       {" ", "r", " ", " ", " ", " "},
       {" ", " "}},
      {"one cell left: the wide character wraps",
       "abcde\u00E9",
       2,
       {"a", "b", "c", "d", "e", " "},
       {"\u00E9", ""}},
      {"the last column waits to wrap",
       "abcdefg",
       2,
       {"a", "b", "c", "d", "e", "f"},
       {"g", " "}},
      {"erase the row, reverse video",
       "\x1b[7mx\x1b[27m\x1b[2;1Hzz\x1b[2K",
       2,
       {"x", " ", " ", " ", " ", " "},
       {" ", " "}},
      {"save, move, restore",
       "\x1b\x37\x1b[2;2Hq\x1b\x38p",
       2,
       {"p", " ", " ", " ", " ", " "},
       {" ", "q"}},
  };
  for (const WideCase& c : cases) {
    SCOPED_TRACE(c.name);
    WideTerminal terminal(3, 6, c.ambiguous);
    terminal.Feed(c.bytes);
    std::vector<std::string> row1;
    for (int col = 1; col <= 6; ++col) row1.push_back(terminal.Text(1, col));
    std::vector<std::string> row2;
    for (int col = 1; col <= 2; ++col) row2.push_back(terminal.Text(2, col));
    EXPECT_EQ(row1, c.row1);
    EXPECT_EQ(row2, c.row2);
  }
  WideTerminal reversed(2, 4);
  // Both cells hold a blank, so their text cannot tell them apart; only the attribute can.
  reversed.Feed("\x1b[7m \x1b[27m ");
  EXPECT_TRUE(reversed.Reverse(1, 1));
  EXPECT_FALSE(reversed.Reverse(1, 2));
}

TEST(ExpectedScreenTest, PutWrapsAtTheLastColumn) {
  ExpectedScreen screen(3, 5);
  // From column 4 of 5, a and b fill row 1 and the other two wrap to row 2, so the next free cell
  // is row 2, column 3.
  EXPECT_EQ(screen.Put(1, 4, "abcä"), (CursorPos{2, 3}));
  // Filling the very last cell gives row 4 of a three-row screen: the model moves on at once and
  // does not scroll.
  EXPECT_EQ(screen.Put(3, 5, "z"), (CursorPos{4, 1}));
  EXPECT_EQ(screen.Row(1), "   ab");
  EXPECT_EQ(screen.Row(2), "cä   ");
  EXPECT_EQ(screen.Row(3), "    z");
}

}  // namespace
}  // namespace e2e
