// Signals from outside and the terminal hanging up. Every signal that would
// end the process is a break request, while the prompt waits and in the
// middle of a long key walk, also one sent during start-up: the run ends
// silently through the end sequence, keeps only whole export lines and
// gives the terminal back as it was. SIGPIPE and SIGXFSZ change nothing; a
// fault signal ends the process by that signal with the terminal given
// back; a run stopped and continued takes its terminal back and draws its
// screen again. Also: keys typed before the first screen are read by the
// prompt, and keys waiting when a break request is acted on are thrown
// away.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/dialogue_texts.hpp"
#include "e2e/run_checks.hpp"
#include "e2e/vterm_session.hpp"
#include "gtest/gtest.h"
#include "support/database_files.hpp"
#include "support/temp_dir.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using test_support::AddressRecord;
using test_support::HeaderRecord;
using test_support::KeyRecord;
using test_support::ReadFile;
using test_support::WriteFile;

constexpr int kLineLength = 135;

// Every signal that ends a run as a break request.
std::vector<int> BreakSignals() {
  return {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT,  SIGUSR1,
          SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,  SIGXCPU,
          SIGPWR,  SIGIO,   SIGSTKFLT, SIGRTMIN, SIGRTMAX};
}

// The program's own faults, and abort.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS,  SIGILL, SIGFPE,
                                 SIGABRT, SIGTRAP, SIGSYS};

// The run started with core dumps turned off: a fault signal makes none.
SessionOptions WithoutCoreDumps(SessionOptions options) {
  return Wrapped(std::move(options),
                 {"/bin/sh", "-c", "ulimit -c 0; exec \"$0\""});
}

// The largest key count there is, every key live and exported, so that
// the walk writes 32766 lines and echo rows and takes a while. Key n points
// at address record 3 + (n - 2) mod 1000, whose name tells its number.
struct LongWalk {
  LongWalk() {
    keys = HeaderRecord(32767);
    for (int n = 2; n <= 32767; ++n) {
      keys += KeyRecord("KEY", static_cast<std::int16_t>(3 + (n - 2) % 1000));
    }
    for (int r = 1; r <= 1002; ++r) {
      char name[16];
      std::snprintf(name, sizeof name, "Record %04d", r);
      addresses += AddressRecord(name, "Long Walk Road");
    }
  }
  // The address record of export line `line` (1-based).
  std::string Record(int line) const {
    const size_t r = 3 + static_cast<size_t>(line - 1) % 1000;
    return addresses.substr((r - 1) * 128, 128);
  }
  void Write(const fs::path& dir) const {
    WriteFile(dir / "B17.KEY", keys);
    WriteFile(dir / "B17.ADD", addresses);
  }
  // The export of the whole walk, the final empty line included.
  std::string FullExport() const {
    std::string bytes;
    for (int line = 1; line <= 32766; ++line) {
      bytes += test_support::ExportLine(Record(line));
    }
    return bytes + "\r\n";
  }
  std::string keys;
  std::string addresses;
};

const LongWalk& TheLongWalk() {
  static const LongWalk walk;
  return walk;
}

// Waits until at least `rows` echo rows of the walk have scrolled off the
// top of the screen.
::testing::AssertionResult WaitForEchoRows(VtermSession& session, size_t rows) {
  return session.WaitFor(
      [&] {
        size_t shown = 0;
        for (const std::string& row : session.scrollback()) {
          if (row.find(kEchoHead) != std::string::npos) ++shown;
        }
        return shown >= rows;
      },
      std::to_string(rows) + " echo rows", Timeout(Duration(20000)));
}

// The export of a walk cut short: whole lines only, each the one the key
// order gives, and no final empty line. Returns the number of lines.
size_t ExpectWholeLinesOfTheWalk(const std::string& exported) {
  EXPECT_EQ(exported.size() % kLineLength, 0u)
      << "the export ends inside a line: " << exported.size() << " bytes";
  const size_t lines = exported.size() / kLineLength;
  EXPECT_GT(lines, 0u);
  EXPECT_LT(lines, 32766u) << "the walk was not cut short";
  for (size_t i = 0; i < lines; ++i) {
    const std::string line = exported.substr(i * kLineLength, kLineLength);
    if (line != test_support::ExportLine(
                    TheLongWalk().Record(static_cast<int>(i + 1)))) {
      ADD_FAILURE() << "export line " << i + 1 << " is wrong: " << line;
      break;
    }
  }
  return lines;
}

// What a shell does with the terminal while a job of its is stopped: puts
// back the settings the program found and writes its messages, in colours
// of its own; here it also leaves a scrolling region, as another
// full-screen program run meanwhile might. Returns once the screen shows it.
void ShellUsesTheTerminal(VtermSession& session) {
  ASSERT_TRUE(session.SetModes(session.modes_before()));
  ASSERT_TRUE(session.WriteAsAnotherProgram(
      "\r\n[1]+  Stopped   addrexport\r\n\x1b[5;20r\x1b[1;31m\x1b[25;1H$ fg"));
  ASSERT_TRUE(session.WaitForText(25, 1, "$ fg"));
}

// The terminal given back by a run that stopped itself (SIGTSTP). What it
// wrote before it stopped may still be on its way to the emulator.
void ExpectTerminalHandedBackWhileStopped(VtermSession& session) {
  EXPECT_TRUE(session.WaitFor(
      [&] { return session.PenHasDefaultColours() && session.CursorVisible(); },
      "the default colours and the cursor shown"));
  ExpectTerminalHandedBack(session);
}

// Whether strace can trace here and send a signal at a call.
bool CanInjectSignals() {
  return std::system(
             "strace -qq -o /dev/null -e trace=getpid -e "
             "inject=getpid:signal=SIGUSR1 true >/dev/null 2>&1") == 0;
}

// The user and system CPU time of a process that has ended but is not yet
// reaped, in clock ticks; waits (bounded) for it to end. -1 when it does
// not end in time.
long CpuTicksOnceEnded(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout();
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The fields after the command name in parentheses: state is the 3rd
    // field of the line, utime and stime the 14th and 15th.
    const size_t close = text.rfind(')');
    if (close != std::string::npos) {
      std::istringstream fields(text.substr(close + 2));
      std::vector<std::string> f;
      for (std::string v; fields >> v;) f.push_back(v);
      if (f.size() > 12 && (f[0] == "Z" || f[0] == "X")) {
        return std::stol(f[11]) + std::stol(f[12]);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

class SignalsTest : public ::testing::Test {
 protected:
  fs::path At(std::string_view name) const { return dir_ / name; }

  test_support::TempDir dir_;
};

TEST_F(SignalsTest, BreakSignalAtThePromptEndsSilentlyTouchingNoFile) {
  test_support::Database db;
  db.AddAddress("Waiting", "Prompt Road");
  db.Write(dir_.path(), "B17");
  for (int signal_number : BreakSignals()) {
    SCOPED_TRACE(strsignal(signal_number));
    VtermSession session(ProgramIn(dir_.path()));
    ASSERT_TRUE(session.WaitForCursor(14, 51, true));
    ASSERT_TRUE(session.SendKeys("b1"));
    ASSERT_TRUE(session.WaitForCursor(14, 53, true));
    ASSERT_TRUE(session.SendSignal(signal_number));
    EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
    EXPECT_TRUE(ScreenMatches(session, FirstScreenWith("b1")));
    EXPECT_EQ(session.Cursor(), (CursorPos{14, 53}));
    ExpectTerminalHandedBack(session);
    EXPECT_EQ(FilesIn(dir_.path()),
              (std::vector<std::string>{"B17.ADD", "B17.KEY"}));
    EXPECT_EQ(ReadFile(At("B17.KEY")), db.KeyFileBytes());
    EXPECT_EQ(ReadFile(At("B17.ADD")), db.AddressFileBytes());
  }
}

TEST_F(SignalsTest, BreakSignalDuringTheWalkKeepsWholeLinesOnly) {
  TheLongWalk().Write(dir_.path());
  for (int signal_number : BreakSignals()) {
    SCOPED_TRACE(strsignal(signal_number));
    fs::remove(At("B17.ASC"));
    VtermSession session(ProgramIn(dir_.path()));
    ASSERT_TRUE(EnterBillingCode(session, "b17"));
    ASSERT_TRUE(WaitForEchoRows(session, 50));
    ASSERT_TRUE(session.SendSignal(signal_number));
    EXPECT_EQ(session.WaitExit(Timeout(Duration(20000))),
              ExitStatus::Exited(0));

    EXPECT_TRUE(ShowsNoClosingText(session));
    EXPECT_TRUE(ShowsNoErrorReport(session));
    const size_t lines = ExpectWholeLinesOfTheWalk(ReadFile(At("B17.ASC")));
    // The break is acted on at the start of a PrintText of the echo row of
    // the last line written: row 24 holds at most its head, row 23 the echo
    // row of the line before it.
    ASSERT_GE(lines, 2u);
    const std::string before_last =
        TheLongWalk().Record(static_cast<int>(lines - 1)).substr(0, 28);
    EXPECT_EQ(session.Text(23, 1, 59),
              std::string(14, ' ') + std::string(kEchoHead) + before_last)
        << session.Dump();
    const std::string last_row = session.RowTrimmed(24);
    EXPECT_TRUE(last_row.empty() ||
                last_row == std::string(14, ' ') + "Address Line #1:")
        << session.Dump();
    ExpectTerminalHandedBack(session);
    EXPECT_EQ(ReadFile(At("B17.KEY")), TheLongWalk().keys);
    EXPECT_EQ(ReadFile(At("B17.ADD")), TheLongWalk().addresses);
  }
}

TEST_F(SignalsTest, HangUpAtThePromptEndsTheRunWithoutSpinning) {
  VtermSession session(ProgramIn(dir_.path()));
  ASSERT_TRUE(session.WaitForCursor(14, 51, true));
  ASSERT_TRUE(session.SendKeys("b17"));
  ASSERT_TRUE(session.WaitForCursor(14, 54, true));
  session.HangUp();
  const long ticks = CpuTicksOnceEnded(session.pid());
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
  ASSERT_GE(ticks, 0) << "the program did not end after the hang-up";
  // A run that waited on its terminal and then ended has used next to no
  // processor time; one that spun on the dead terminal until the wait
  // above ran out would have used all of it.
  EXPECT_LT(ticks, sysconf(_SC_CLK_TCK)) << "CPU time in clock ticks";
  EXPECT_EQ(FilesIn(dir_.path()), std::vector<std::string>{});
}

TEST_F(SignalsTest, HangUpDuringTheWalkKeepsWholeLinesOnly) {
  TheLongWalk().Write(dir_.path());
  VtermSession session(ProgramIn(dir_.path()));
  ASSERT_TRUE(EnterBillingCode(session, "b17"));
  ASSERT_TRUE(WaitForEchoRows(session, 50));
  session.HangUp();
  EXPECT_EQ(session.WaitExit(Timeout(Duration(20000))), ExitStatus::Exited(0));
  ExpectWholeLinesOfTheWalk(ReadFile(At("B17.ASC")));
  EXPECT_EQ(ReadFile(At("B17.KEY")), TheLongWalk().keys);
}

TEST_F(SignalsTest, BreakSignalEndsTheRunWhenTheTerminalStopsReading) {
  TheLongWalk().Write(dir_.path());
  VtermSession session(ProgramIn(dir_.path()));
  ASSERT_TRUE(EnterBillingCode(session, "b17"));
  ASSERT_TRUE(WaitForEchoRows(session, 50));
  // Nothing reads the terminal from here on: its output queue fills and
  // the program waits to write. A break request must still end the run,
  // without anyone reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(session.SendSignal(SIGTERM));
  const long ticks = CpuTicksOnceEnded(session.pid());
  ASSERT_GE(ticks, 0) << "the program still waits on its terminal";
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
  ExpectWholeLinesOfTheWalk(ReadFile(At("B17.ASC")));
}

// The program is started only once the keys are in the terminal's input: a
// shell waits for a line on a FIFO, then runs it. The keys arrive while the
// terminal is still in the shell's cooked mode.
class TypeAheadTest : public SignalsTest {
 protected:
  std::unique_ptr<VtermSession> StartAfterTyping(std::string_view keys) {
    const fs::path gate = At("gate");
    EXPECT_EQ(mkfifo(gate.c_str(), 0600), 0);
    SessionOptions options = Wrapped(
        ProgramIn(dir_.path()),
        {"/bin/sh", "-c", "read go <\"$1\"; exec \"$2\"", "sh", gate.string()});
    auto session = std::make_unique<VtermSession>(options);
    EXPECT_TRUE(session->SendKeys(keys));
    // A writer can open the FIFO once the shell has it open for reading.
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + Timeout();
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
      fd = open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(fd, 0) << "the shell never opened the FIFO";
    if (fd >= 0) {
      EXPECT_EQ(write(fd, "go\n", 3), 3);
      close(fd);
    }
    return session;
  }
};

TEST_F(TypeAheadTest, KeysTypedBeforeTheFirstScreenAreReadByThePrompt) {
  test_support::Database db;
  db.AddAddress("Typed Ahead", "Early Street");
  db.Write(dir_.path(), "B17");
  std::unique_ptr<VtermSession> started = StartAfterTyping("b17");
  VtermSession& session = *started;

  ASSERT_TRUE(session.WaitForCursor(14, 54, true));
  EXPECT_TRUE(ScreenMatches(session, FirstScreenWith("b17")));
  ASSERT_TRUE(session.SendKeys("\r"));
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
  EXPECT_EQ(session.Text(19, 15, 10), kAllDone) << session.Dump();
  EXPECT_EQ(ReadFile(At("B17.ASC")), ExportOf({db.addresses.back()}));
}

// The terminal's cooked mode (ICRNL) turns an Enter typed before raw mode
// into a line feed; the program turns it back, so that the entry ends
// there instead of taking byte 10 and naming other files.
TEST_F(TypeAheadTest, EnterTypedBeforeTheFirstScreenEndsTheEntry) {
  test_support::Database db;
  db.AddAddress("Typed Ahead", "Early Street");
  db.Write(dir_.path(), "B17");
  std::unique_ptr<VtermSession> started = StartAfterTyping("b17\r");
  VtermSession& session = *started;

  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
  EXPECT_EQ(session.Text(19, 15, 10), kAllDone) << session.Dump();
  EXPECT_EQ(
      FilesIn(dir_.path()),
      (std::vector<std::string>{"B17.ADD", "B17.ASC", "B17.KEY", "gate"}));
}

TEST_F(SignalsTest, KeysWaitingWhenABreakIsActedOnAreDiscarded) {
  TheLongWalk().Write(dir_.path());
  VtermSession session(ProgramIn(dir_.path()));
  ASSERT_TRUE(EnterBillingCode(session, "b17"));
  ASSERT_TRUE(WaitForEchoRows(session, 50));
  const int terminal = OpenTerminalOf(session.pid());
  ASSERT_GE(terminal, 0) << "cannot open the program's terminal";
  // Typed while the walk runs: nothing reads them until the break.
  ASSERT_TRUE(session.SendKeys("abc\r"));
  ASSERT_TRUE(session.SendSignal(SIGINT));
  EXPECT_EQ(session.WaitExit(Timeout(Duration(20000))), ExitStatus::Exited(0));
  ExpectWholeLinesOfTheWalk(ReadFile(At("B17.ASC")));
  EXPECT_EQ(PendingInput(terminal), "") << "the keys were left for the shell";
  // What is typed now, after the run, does wait on the terminal: the way of
  // looking sees keys that are there.
  ASSERT_TRUE(session.SendKeys("after\r"));
  std::string after;
  const auto deadline = std::chrono::steady_clock::now() + Timeout();
  while (after.empty() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{terminal, POLLIN, 0};
    poll(&p, 1, 50);
    after = PendingInput(terminal);
  }
  EXPECT_EQ(after, "after\n");
  close(terminal);
}

// A break request sent during start-up, before the handlers are in place,
// is held and acted on before the first screen: strace sends SIGINT as the
// program opens its terminal, just before it installs them.
TEST_F(SignalsTest, BreakSignalDuringStartUpEndsTheRunBeforeTheFirstScreen) {
  if (!CanInjectSignals()) {
    GTEST_SKIP() << "strace cannot trace or send signals here";
  }
  test_support::Database db;
  db.AddAddress("Never", "Shown Street");
  db.Write(dir_.path(), "B17");
  SessionOptions options = Wrapped(
      ProgramIn(dir_.path()),
      {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-P", "/dev/tty", "-e",
       "trace=openat", "-e", "inject=openat:signal=SIGINT:when=1"});
  // LeakSanitizer cannot work under ptrace; the leak check is left to the
  // runs without strace.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env["ASAN_OPTIONS"] =
      std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  VtermSession session(options);
  EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
  // Nothing drawn: the screen as empty as the terminal began.
  EXPECT_TRUE(ScreenMatches(session, ExpectedScreen(25, 80)));
  EXPECT_EQ(session.Cursor(), (CursorPos{1, 1}));
  ExpectTerminalHandedBack(session);
  EXPECT_EQ(FilesIn(dir_.path()),
            (std::vector<std::string>{"B17.ADD", "B17.KEY"}));
}

// Where a break request arriving during the walk is acted on decides what
// the export holds. strace sends SIGINT as the program reads the n-th key
// record; key 2 is the one exported, keys 3 to 20 are deleted. Sent at
// key 2, the request is acted on at the echo row of its line: the line is
// written, its echo row and the final empty line are not. Sent at key 5,
// after that echo row, the walk goes on over the keys that export nothing
// to its end: the export is complete, but " ALL DONE " is not shown.
TEST_F(SignalsTest, BreakDuringTheWalkEndsAtTheNextScreenOutput) {
  if (!CanInjectSignals()) {
    GTEST_SKIP() << "strace cannot trace or send signals here";
  }
  test_support::Database db;
  db.AddAddress("Only Exported", "Single Street");
  for (int key = 3; key <= 20; ++key) {
    db.keys.push_back(test_support::KeyRecord("||||||GONE", 3));
  }
  db.Write(dir_.path(), "B17");
  const std::string line = test_support::ExportLine(db.addresses.back());
  const std::string echo_row =
      std::string(14, ' ') + std::string(kEchoHead) + "Only Exported";
  struct Case {
    const char* name;
    int key_read;  // the read of the key file the signal comes with
    std::string exported;
    std::string row17;  // the echo row's place, trimmed
  };
  const Case cases[] = {
      {"at the exported key", 2, line, ""},
      {"after its echo row", 5, line + "\r\n", echo_row},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(At("B17.ASC"), "");  // strace resolves -P paths at its start
    SessionOptions options = Wrapped(
        ProgramIn(dir_.path()),
        {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-P",
         At("B17.KEY").string(), "-e", "trace=pread64", "-e",
         "inject=pread64:signal=SIGINT:when=" + std::to_string(c.key_read)});
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] =
        std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    VtermSession session(options);
    ASSERT_TRUE(EnterBillingCode(session, "b17"));
    EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
    EXPECT_EQ(session.RowTrimmed(17), c.row17) << session.Dump();
    for (int row = 18; row <= 25; ++row) {
      EXPECT_EQ(session.RowTrimmed(row), "") << session.Dump();
    }
    EXPECT_TRUE(ShowsNoClosingText(session));
    ExpectTerminalHandedBack(session);
    EXPECT_EQ(ReadFile(At("B17.ASC")), c.exported);
  }
}

// Sent from outside, SIGPIPE and SIGXFSZ are ignored: the run goes on.
TEST_F(SignalsTest, PipeAndFileSizeSignalsChangeNothing) {
  test_support::Database db;
  db.AddAddress("Still", "Running Road");
  db.Write(dir_.path(), "B17");
  for (int signal_number : {SIGPIPE, SIGXFSZ}) {
    SCOPED_TRACE(strsignal(signal_number));
    fs::remove(At("B17.ASC"));
    VtermSession session(ProgramIn(dir_.path()));
    ASSERT_TRUE(session.WaitForCursor(14, 51, true));
    ASSERT_TRUE(session.SendSignal(signal_number));
    ASSERT_TRUE(session.SendKeys("b17\r"));
    EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
    EXPECT_EQ(session.Text(19, 15, 10), kAllDone) << session.Dump();
    ExpectTerminalHandedBack(session);
    EXPECT_EQ(ReadFile(At("B17.ASC")), ExportOf({db.addresses.back()}));
  }
}

// A fault of the program (here sent from outside) still ends the process
// by that signal, but the terminal is given back first.
TEST_F(SignalsTest, FaultSignalAtThePromptEndsByItWithTheTerminalGivenBack) {
  test_support::Database db;
  db.AddAddress("Faulty", "Crash Close");
  db.Write(dir_.path(), "B17");
  for (int signal_number : kFaultSignals) {
    SCOPED_TRACE(strsignal(signal_number));
    VtermSession session(WithoutCoreDumps(ProgramIn(dir_.path())));
    ASSERT_TRUE(session.WaitForCursor(14, 51, true));
    ASSERT_TRUE(session.SendKeys("b1"));
    ASSERT_TRUE(session.WaitForCursor(14, 53, true));
    ASSERT_TRUE(session.SendSignal(signal_number));
    EXPECT_EQ(session.WaitExit(), ExitStatus::Signalled(signal_number));
    EXPECT_TRUE(ScreenMatches(session, FirstScreenWith("b1")));
    EXPECT_EQ(session.Cursor(), (CursorPos{14, 53}));
    ExpectTerminalHandedBack(session);
    EXPECT_EQ(FilesIn(dir_.path()),
              (std::vector<std::string>{"B17.ADD", "B17.KEY"}));
  }
}

TEST_F(SignalsTest, FaultSignalDuringTheWalkEndsByItWithTheTerminalGivenBack) {
  TheLongWalk().Write(dir_.path());
  const std::string full = TheLongWalk().FullExport();
  for (int signal_number : {SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(strsignal(signal_number));
    fs::remove(At("B17.ASC"));
    VtermSession session(WithoutCoreDumps(ProgramIn(dir_.path())));
    ASSERT_TRUE(EnterBillingCode(session, "b17"));
    ASSERT_TRUE(WaitForEchoRows(session, 50));
    ASSERT_TRUE(session.SendSignal(signal_number));
    EXPECT_EQ(session.WaitExit(Timeout(Duration(20000))),
              ExitStatus::Signalled(signal_number));
    EXPECT_TRUE(ShowsNoClosingText(session));
    // The cursor was hidden during the walk: shown again.
    ExpectTerminalHandedBack(session);
    // The process ended where it stood: what was written stays, perhaps
    // ending inside a line.
    const std::string exported = ReadFile(At("B17.ASC"));
    EXPECT_GT(exported.size(), 0u);
    EXPECT_LT(exported.size(), full.size());
    EXPECT_TRUE(exported == full.substr(0, exported.size()))
        << "not a prefix of the export";
  }
}

// A run stopped from outside and continued, as a shell's job control does
// it: by SIGTSTP, which the program meets by giving the terminal back
// before it stops, or by SIGSTOP, which no program can meet (the terminal
// stays raw while it is stopped). Meanwhile the shell takes the terminal;
// continued, the program takes it back: raw mode again, the screen drawn
// again in full.
TEST_F(SignalsTest, RunStoppedAtThePromptTakesItsTerminalBackWhenContinued) {
  test_support::Database db;
  db.AddAddress("Stopped Once", "Resume Road");
  db.Write(dir_.path(), "B17");
  for (int signal_number : {SIGSTOP, SIGTSTP}) {
    SCOPED_TRACE(strsignal(signal_number));
    fs::remove(At("B17.ASC"));
    VtermSession session(ProgramIn(dir_.path()));
    ASSERT_TRUE(session.WaitForCursor(14, 51, true));
    ASSERT_TRUE(session.SendKeys("b1"));
    ASSERT_TRUE(session.WaitForCursor(14, 53, true));
    ASSERT_TRUE(session.SendSignal(signal_number));
    int stopped_by = 0;
    ASSERT_TRUE(session.WaitStopped(&stopped_by));
    EXPECT_EQ(stopped_by, SIGSTOP);
    if (signal_number == SIGTSTP) ExpectTerminalHandedBackWhileStopped(session);
    ShellUsesTheTerminal(session);

    ASSERT_TRUE(session.SendSignal(SIGCONT));
    EXPECT_TRUE(session.WaitFor(
        [&] {
          return ScreenMatches(session, FirstScreenWith("b1")) &&
                 session.Cursor() == CursorPos{14, 53} &&
                 session.CursorVisible();
        },
        "the first screen drawn again"));
    EXPECT_TRUE(IsLightGreyOnBlack(session.Cell(25, 1))) << session.Dump();
    // The keys are read raw: Ctrl+C is the key that adds byte 3 (shown as
    // a heart), not an interrupt; Backspace and Enter are keys.
    ASSERT_TRUE(session.SendKeys("\x03"));
    ASSERT_TRUE(session.WaitForText(14, 53, "\u2665"));
    ASSERT_TRUE(
        session.SendKeys("\x7f"
                         "7\r"));
    EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
    EXPECT_EQ(session.Text(19, 15, 10), kAllDone) << session.Dump();
    ExpectTerminalHandedBack(session);
    EXPECT_EQ(ReadFile(At("B17.ASC")), ExportOf({db.addresses.back()}));
  }
}

TEST_F(SignalsTest, RunStoppedDuringTheWalkGoesOnToTheEndWhenContinued) {
  TheLongWalk().Write(dir_.path());
  const std::string full = TheLongWalk().FullExport();
  for (int signal_number : {SIGSTOP, SIGTSTP}) {
    SCOPED_TRACE(strsignal(signal_number));
    fs::remove(At("B17.ASC"));
    VtermSession session(ProgramIn(dir_.path()));
    ASSERT_TRUE(EnterBillingCode(session, "b17"));
    ASSERT_TRUE(WaitForEchoRows(session, 50));
    ASSERT_TRUE(session.SendSignal(signal_number));
    int stopped_by = 0;
    ASSERT_TRUE(session.WaitStopped(&stopped_by));
    EXPECT_EQ(stopped_by, SIGSTOP);
    if (signal_number == SIGTSTP) ExpectTerminalHandedBackWhileStopped(session);
    ShellUsesTheTerminal(session);

    ASSERT_TRUE(session.SendSignal(SIGCONT));
    EXPECT_EQ(session.WaitExit(Timeout(Duration(20000))),
              ExitStatus::Exited(0));
    // Nothing lost, and the screen a complete run leaves: the echo row of
    // the last line, an empty row, " ALL DONE ", the shell's row 25 gone.
    EXPECT_TRUE(ReadFile(At("B17.ASC")) == full) << "the export differs";
    EXPECT_EQ(session.Text(21, 1, 59),
              std::string(14, ' ') + std::string(kEchoHead) +
                  TheLongWalk().Record(32766).substr(0, 28))
        << session.Dump();
    EXPECT_EQ(session.RowTrimmed(22), "") << session.Dump();
    EXPECT_EQ(session.Text(23, 15, 10), kAllDone) << session.Dump();
    EXPECT_EQ(session.RowTrimmed(25), "") << session.Dump();
    EXPECT_TRUE(IsLightGreyOnBlack(session.Cell(25, 1))) << session.Dump();
    ExpectTerminalHandedBack(session);
  }
}

}  // namespace
}  // namespace e2e
