// The terminal edge under a real pseudo-terminal: raw mode and its exact
// restoration, typed-ahead keys, the break, resize, continue, ignored and
// fault signals, signals held during start-up, hang-up, writes, the Linux
// console's bell, and the controlling terminal itself.
#include "services/console/tty.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace services::console {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Event = Terminal::Event;

termios Settings(int fd) {
  termios t;
  std::memset(&t, 0, sizeof t);
  EXPECT_EQ(tcgetattr(fd, &t), 0);
  return t;
}

void ExpectSameSettings(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(a.c_line, b.c_line);
  EXPECT_EQ(std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc), 0);
  EXPECT_EQ(cfgetispeed(&a), cfgetispeed(&b));
  EXPECT_EQ(cfgetospeed(&a), cfgetospeed(&b));
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// Every signal that sets the break request.
std::vector<int> BreakSignals() {
  return {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT,  SIGUSR1,
          SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,  SIGXCPU,
          SIGPWR,  SIGIO,   SIGSTKFLT, SIGRTMIN, SIGRTMAX};
}

// The signals blocked in this thread now, as one bit per signal number.
std::vector<bool> BlockedSignals() {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  std::vector<bool> blocked;
  for (int s = 1; s <= SIGRTMAX; ++s) blocked.push_back(sigismember(&mask, s));
  return blocked;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A pseudo-terminal whose slave the Tty opens by name; the test types and
// reads on the master.
class TtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    slave_path_ = name;
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    close(slave_);
  }

  std::unique_ptr<Tty> OpenTty() {
    std::string error;
    std::unique_ptr<Tty> tty = Tty::OpenDevice(slave_path_, &error);
    EXPECT_TRUE(tty) << error;
    return tty;
  }

  void Type(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

  // Waits (bounded) until the slave has input to read.
  void WaitUntilReadable() {
    pollfd p{slave_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
  }

  // What the terminal shows: reads the master until `count` bytes came or
  // `wait` passed with nothing new.
  std::string Shown(std::size_t count = SIZE_MAX,
                    milliseconds wait = milliseconds(200)) {
    std::string out;
    while (out.size() < count) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(wait.count())) != 1) break;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  // Input until `count` bytes came or something else happened.
  static Event ReadInput(Tty& tty, std::size_t count, std::string* bytes) {
    const auto deadline = tty.Now() + seconds(5);
    for (;;) {
      const Event e = tty.Wait(deadline, bytes);
      if (e != Event::kInput || bytes->size() >= count) return e;
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

TEST_F(TtyTest, RawModeWhileOpenAndSettingsRestoredExactly) {
  // Unusual settings, to be given back as they were.
  termios before = Settings(slave_);
  before.c_cc[VMIN] = 7;
  before.c_cc[VTIME] = 3;
  before.c_cc[VINTR] = 0x05;
  before.c_iflag |= IXOFF | IGNBRK;
  before.c_iflag &= ~static_cast<tcflag_t>(BRKINT);
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &before), 0);
  before = Settings(slave_);
  {
    std::unique_ptr<Tty> tty = OpenTty();
    ASSERT_TRUE(tty);
    const termios raw = Settings(slave_);
    for (tcflag_t off : {ICANON, ECHO, ISIG, IEXTEN}) {
      EXPECT_EQ(raw.c_lflag & off, 0u) << off;
    }
    for (tcflag_t off : {IXON, IXOFF, ICRNL, INLCR, IGNCR, ISTRIP, IGNBRK}) {
      EXPECT_EQ(raw.c_iflag & off, 0u) << off;
    }
    EXPECT_NE(raw.c_iflag & BRKINT, 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
  }
  ExpectSameSettings(Settings(slave_), before);
}

TEST_F(TtyTest, KeysTypedAheadAreKept) {
  // Typed while the terminal is still in line mode: the echo shows they
  // have reached it, though they cannot be read yet.
  Type("abc");
  ASSERT_EQ(Shown(3, seconds(5)), "abc");
  std::unique_ptr<Tty> tty = OpenTty();
  ASSERT_TRUE(tty);
  std::string bytes;
  EXPECT_EQ(ReadInput(*tty, 3, &bytes), Event::kInput);
  EXPECT_EQ(bytes, "abc");
}

TEST_F(TtyTest, SignalKeysAndControlBytesArriveAsTheyAre) {
  std::unique_ptr<Tty> tty = OpenTty();
  ASSERT_TRUE(tty);
  // Enter, Ctrl+C, Ctrl+\, Ctrl+Z, Ctrl+S, Ctrl+Q, Ctrl+V, Backspace.
  const std::string keys = "\r\x03\x1c\x1a\x13\x11\x16\x7f";
  Type(keys);
  std::string bytes;
  EXPECT_EQ(ReadInput(*tty, keys.size(), &bytes), Event::kInput);
  EXPECT_EQ(bytes, keys);
  EXPECT_FALSE(tty->break_pending());
  EXPECT_EQ(Shown(), "");  // no echo
}

TEST_F(TtyTest, BreakSignalsSetTheBreakRequest) {
  for (int signal_number : BreakSignals()) {
    SCOPED_TRACE(strsignal(signal_number));
    std::unique_ptr<Tty> tty = OpenTty();
    ASSERT_TRUE(tty);
    EXPECT_FALSE(tty->break_pending());
    ASSERT_EQ(raise(signal_number), 0);
    EXPECT_TRUE(tty->break_pending());
    std::string bytes;
    EXPECT_EQ(tty->Wait(std::nullopt, &bytes), Event::kBreak);
    EXPECT_EQ(tty->Wait(std::nullopt, &bytes), Event::kBreak);
    tty->AcknowledgeBreak();
    EXPECT_FALSE(tty->break_pending());
    EXPECT_EQ(tty->Wait(tty->Now() + milliseconds(20), &bytes),
              Event::kTimeout);
    EXPECT_EQ(bytes, "");
  }
}

TEST_F(TtyTest, BreakWakesAWaitingWait) {
  std::unique_ptr<Tty> tty = OpenTty();
  ASSERT_TRUE(tty);
  // The signal can only be taken by the other thread: the self-pipe alone
  // can wake this one.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigset_t old_mask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &interrupt, &old_mask), 0);
  std::thread signaller([&interrupt] {
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    std::this_thread::sleep_for(milliseconds(100));
    kill(getpid(), SIGINT);
  });
  std::string bytes;
  const Event e = tty->Wait(tty->Now() + seconds(10), &bytes);
  signaller.join();
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  EXPECT_EQ(e, Event::kBreak);
  tty->AcknowledgeBreak();
}

TEST_F(TtyTest, BreakComesBeforeKeysAndAcknowledgingDiscardsThem) {
  std::unique_ptr<Tty> tty = OpenTty();
  ASSERT_TRUE(tty);
  Type("xyz");
  WaitUntilReadable();
  ASSERT_EQ(raise(SIGINT), 0);
  std::string bytes;
  EXPECT_EQ(tty->Wait(tty->Now() + seconds(5), &bytes), Event::kBreak);
  tty->AcknowledgeBreak();
  EXPECT_EQ(tty->Wait(tty->Now() + milliseconds(50), &bytes), Event::kTimeout);
  EXPECT_EQ(bytes, "");
  Type("q");
  EXPECT_EQ(ReadInput(*tty, 1, &bytes), Event::kInput);
  EXPECT_EQ(bytes, "q");
}

TEST_F(TtyTest, HangUpIsReportedEveryTime) {
  std::unique_ptr<Tty> tty = OpenTty();
  ASSERT_TRUE(tty);
  close(master_);
  master_ = -1;
  std::string bytes;
  for (int i = 0; i < 100; ++i) {
    // A Wait that spun or slept until its deadline would give kTimeout.
    ASSERT_EQ(tty->Wait(tty->Now() + seconds(5), &bytes), Event::kHangUp)
        << "call " << i;
  }
  EXPECT_EQ(tty->Wait(std::nullopt, &bytes), Event::kHangUp);
  tty->Write("swallowed");
  EXPECT_EQ(bytes, "");
}

TEST_F(TtyTest, WriteAfterTheTerminalWentAwayIsSwallowed) {
  std::unique_ptr<Tty> tty = OpenTty();
  ASSERT_TRUE(tty);
  close(master_);
  master_ = -1;
  tty->Write(std::string(100000, 'x'));
  std::string bytes;
  EXPECT_EQ(tty->Wait(tty->Now() + seconds(5), &bytes), Event::kHangUp);
}

TEST_F(TtyTest, ResizeIsReportedOnceAndSizeFollows) {
  std::unique_ptr<Tty> tty = OpenTty();
  ASSERT_TRUE(tty);
  // A fresh pseudo-terminal reports 0 by 0.
  EXPECT_EQ(tty->size().rows, 24);
  EXPECT_EQ(tty->size().columns, 80);

  winsize ws{};
  ws.ws_row = 30;
  ws.ws_col = 100;
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
  ASSERT_EQ(raise(SIGWINCH), 0);
  std::string bytes;
  EXPECT_EQ(tty->Wait(tty->Now() + seconds(5), &bytes), Event::kResize);
  EXPECT_EQ(tty->Wait(tty->Now() + milliseconds(20), &bytes), Event::kTimeout);
  EXPECT_TRUE(tty->TakeResize());
  EXPECT_FALSE(tty->TakeResize());
  EXPECT_EQ(tty->size().rows, 30);
  EXPECT_EQ(tty->size().columns, 100);
}

TEST_F(TtyTest, WritesEveryByteUntranslated) {
  std::unique_ptr<Tty> tty = OpenTty();
  ASSERT_TRUE(tty);
  std::string text;
  for (int i = 0; i < 200000; ++i) {
    text.push_back(static_cast<char>(i % 7 == 0 ? '\n' : 'a' + i % 26));
  }
  std::string shown;
  std::thread reader([&] { shown = Shown(text.size(), seconds(5)); });
  tty->Write(text);
  reader.join();
  EXPECT_TRUE(shown == text) << shown.size() << " of " << text.size();
}

TEST_F(TtyTest, LinuxConsoleBellIsSetAndPutBack) {
  struct Case {
    const char* term;
    const char* at_open;
    const char* at_close;
  };
  const Case cases[] = {
      {"linux", "\x1b[10;800]\x1b[11;250]", "\x1b[10]\x1b[11]"},
      {"xterm-256color", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    ScopedEnv term("TERM", c.term);
    std::unique_ptr<Tty> tty = OpenTty();
    ASSERT_TRUE(tty);
    EXPECT_EQ(Shown(), c.at_open);
    tty.reset();
    EXPECT_EQ(Shown(), c.at_close);
  }
}

void OnTestSignal(int) {}

TEST_F(TtyTest, SignalDispositionsAreRestored) {
  struct sigaction mine;
  std::memset(&mine, 0, sizeof mine);
  mine.sa_handler = OnTestSignal;
  struct sigaction saved[2];
  ASSERT_EQ(sigaction(SIGINT, &mine, &saved[0]), 0);
  mine.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGHUP, &mine, &saved[1]), 0);
  struct sigaction before_term, before_winch;
  sigaction(SIGTERM, nullptr, &before_term);
  sigaction(SIGWINCH, nullptr, &before_winch);
  std::vector<struct sigaction> before(static_cast<std::size_t>(SIGRTMAX) + 1);
  for (int s = 1; s <= SIGRTMAX; ++s) {
    sigaction(s, nullptr, &before[static_cast<std::size_t>(s)]);
  }

  OpenTty().reset();

  for (int s = 1; s <= SIGRTMAX; ++s) {
    SCOPED_TRACE(strsignal(s));
    struct sigaction now;
    // The C library keeps a few signals of its own out of reach.
    if (sigaction(s, nullptr, &now) != 0) continue;
    EXPECT_EQ(now.sa_handler, before[static_cast<std::size_t>(s)].sa_handler);
  }

  struct sigaction now;
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, OnTestSignal);
  sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, before_term.sa_handler);
  sigaction(SIGWINCH, nullptr, &now);
  EXPECT_EQ(now.sa_handler, before_winch.sa_handler);
  sigaction(SIGINT, &saved[0], nullptr);
  sigaction(SIGHUP, &saved[1], nullptr);
}

// While the Tty lives, a write to a pipe nobody reads fails with EPIPE
// instead of ending the process, and so does one past the file size
// limit; neither is a break request.
TEST_F(TtyTest, PipeAndFileSizeSignalsAreIgnored) {
  std::unique_ptr<Tty> tty = OpenTty();
  ASSERT_TRUE(tty);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  EXPECT_EQ(write(ends[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(ends[1]);
  ASSERT_EQ(raise(SIGXFSZ), 0);
  EXPECT_FALSE(tty->break_pending());
}

// After a stop, whoever had the terminal may have put other settings in
// force: SIGCONT makes the Tty apply raw mode again, before the next wait
// or write, and ask for the screen to be drawn again.
TEST_F(TtyTest, ContinueAppliesRawModeAgainAndAsksForARedraw) {
  const termios cooked = Settings(slave_);
  std::unique_ptr<Tty> tty = OpenTty();
  ASSERT_TRUE(tty);
  const termios raw = Settings(slave_);

  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &cooked), 0);
  ASSERT_EQ(raise(SIGCONT), 0);
  std::string bytes;
  EXPECT_EQ(tty->Wait(tty->Now() + seconds(5), &bytes), Event::kResize);
  ExpectSameSettings(Settings(slave_), raw);
  EXPECT_EQ(tty->Wait(tty->Now() + milliseconds(20), &bytes), Event::kTimeout);
  EXPECT_TRUE(tty->TakeResize());
  EXPECT_FALSE(tty->TakeResize());

  // Output processing of the cooked settings would turn LF into CR LF.
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &cooked), 0);
  ASSERT_EQ(raise(SIGCONT), 0);
  tty->Write("a\nb");
  EXPECT_EQ(Shown(3, seconds(5)), "a\nb");
  ExpectSameSettings(Settings(slave_), raw);
  EXPECT_TRUE(tty->TakeResize());
}

// Recursion without end (the volatile count keeps it from becoming a
// loop): a stack overflow, the fault that needs the alternate stack.
int Deeper(volatile int* depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(*depth);
  *depth = *depth + 1;
  if (*depth > 0) return Deeper(depth) + frame[0];
  return frame[0];
}

void RaiseIt(int signal_number) { raise(signal_number); }

void OverflowTheStack(int) {
  volatile int depth = 1;
  Deeper(&depth);
}

struct FaultCase {
  const char* name;
  int signal_number;
  void (*fault)(int);
};

// Run in the child of a death test: opens the Tty on the terminal at
// `path`, then makes the fault; no core dump.
[[noreturn]] void FaultWithTheTtyOpen(const std::string& path,
                                      const FaultCase& c) {
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  std::string error;
  std::unique_ptr<Tty> tty = Tty::OpenDevice(path, &error);
  if (!tty) _exit(1);
  c.fault(c.signal_number);
  _exit(2);
}

// In a child process: the Tty opens on the pseudo-terminal, then the
// fault. The process must end by that signal, having given the terminal
// back: the reset bytes written, the settings as they were.
TEST_F(TtyTest, FaultGivesTheTerminalBackAndEndsTheProcessByItsSignal) {
  ScopedEnv term("TERM", "xterm-256color");
  const termios before = Settings(slave_);
  using Case = FaultCase;
  const Case cases[] = {
      {"SIGSEGV", SIGSEGV, RaiseIt},
      {"SIGBUS", SIGBUS, RaiseIt},
      {"SIGILL", SIGILL, RaiseIt},
      {"SIGFPE", SIGFPE, RaiseIt},
      {"SIGABRT", SIGABRT, RaiseIt},
      {"SIGTRAP", SIGTRAP, RaiseIt},
      {"SIGSYS", SIGSYS, RaiseIt},
      {"stack overflow", SIGSEGV, OverflowTheStack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(FaultWithTheTtyOpen(slave_path_, c),
                ::testing::KilledBySignal(c.signal_number), "");
    EXPECT_EQ(Shown(), "\x1b\x37\x1b[r\x1b\x38\x1b[0m\x1b[?25h");
    ExpectSameSettings(Settings(slave_), before);
  }
}

// A signal sent during start-up is held until the Tty's handlers are in
// place, then taken by them; the mask is the one found at start again
// once the hold ends.
TEST_F(TtyTest, SignalsHeldSinceStartUpComeThroughOnceTheHandlersAreIn) {
  const std::vector<bool> before = BlockedSignals();
  {
    const StartupSignalHold hold;
    // Both would end the test process with their default action.
    ASSERT_EQ(raise(SIGINT), 0);
    ASSERT_EQ(raise(SIGUSR1), 0);
    ASSERT_EQ(raise(SIGWINCH), 0);
    std::unique_ptr<Tty> tty = OpenTty();
    ASSERT_TRUE(tty);
    EXPECT_TRUE(tty->break_pending());
    EXPECT_TRUE(tty->TakeResize());
    EXPECT_EQ(BlockedSignals(), before);
    tty->AcknowledgeBreak();
  }
  EXPECT_EQ(BlockedSignals(), before);
}

TEST_F(TtyTest, OpenFailuresSayWhatFailed) {
  struct Case {
    const char* path;
    const char* error;
  };
  const Case cases[] = {
      {"/nonexistent/tty",
       "needs a terminal: cannot open /nonexistent/tty: no such file or "
       "directory"},
      {"/dev/null",
       "needs a terminal: cannot read the settings of /dev/null: "
       "inappropriate ioctl for device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_EQ(Tty::OpenDevice(c.path, &error), nullptr);
    EXPECT_EQ(error, c.error);
  }
  // Nothing is left behind: the terminal opens afterwards.
  std::unique_ptr<Tty> tty = OpenTty();
  ASSERT_TRUE(tty);
  std::string error;
  EXPECT_EQ(Tty::OpenDevice(slave_path_, &error), nullptr);
  EXPECT_EQ(error, "the terminal is already in use");
}

TEST(TtyLocaleTest, Utf8IsAssumedUnlessAnotherCodesetIsNamed) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  };
  const Case cases[] = {
      {"", "", "", true},
      {"C", "", "", true},
      {"POSIX", "", "", true},
      {"", "", "C.UTF-8", true},
      {"", "", "en_US.UTF-8", true},
      {"", "", "de_DE.utf8", true},
      {"", "", "de_DE", true},
      {"", "", "de_DE@euro", true},
      {"", "", "sr_RS.UTF-8@latin", true},
      {"", "", "de_DE.ISO-8859-1", false},
      {"", "", "de_DE.ISO-8859-15@euro", false},
      {"", "", "ja_JP.eucJP", false},
      {"", "ru_RU.KOI8-R", "en_US.UTF-8", false},
      {"", "en_US.UTF-8", "de_DE.ISO-8859-1", true},
      {"C", "de_DE.ISO-8859-1", "", true},
      {"de_DE.ISO-8859-1", "en_US.UTF-8", "en_US.UTF-8", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lc_all) + "|" + c.lc_ctype + "|" + c.lang);
    EXPECT_EQ(LocaleSpeaksUtf8(c.lc_all, c.lc_ctype, c.lang), c.utf8);
  }
}

TEST(TtyLocaleTest, LinuxConsoleIsKnownByTerm) {
  EXPECT_TRUE(IsLinuxConsole("linux"));
  EXPECT_TRUE(IsLinuxConsole("linux-16color"));
  EXPECT_FALSE(IsLinuxConsole("xterm"));
  EXPECT_FALSE(IsLinuxConsole("linuxish"));
  EXPECT_FALSE(IsLinuxConsole(""));
}

// Runs `body` in a child process in a new session and returns what it
// wrote to its report pipe (bounded: the child is killed after 10 s).
template <typename Body>
std::string RunInNewSession(Body body) {
  int report[2];
  if (pipe(report) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    setsid();
    const std::string text = body();
    if (write(report[1], text.data(), text.size()) < 0) _exit(2);
    _exit(0);
  }
  close(report[1]);
  std::string text;
  const auto give_up = std::chrono::steady_clock::now() + seconds(10);
  for (;;) {
    pollfd p{report[0], POLLIN, 0};
    if (poll(&p, 1, 100) == 1) {
      char buffer[256];
      const ssize_t n = read(report[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (std::chrono::steady_clock::now() > give_up) {
      kill(child, SIGKILL);
      text += " (timed out)";
      break;
    }
  }
  close(report[0]);
  waitpid(child, nullptr, 0);
  return text;
}

// A stage that fails once earlier ones have made their changes: the
// descriptor limit lets the terminal open but leaves no room for the
// signal pipe. What came before is undone: the terminal's descriptor is
// closed, its settings untouched, and it opens again afterwards.
TEST_F(TtyTest, AFailureAfterTheOpenUndoesWhatCameBefore) {
  const termios before = Settings(slave_);
  const std::string path = slave_path_;
  const std::string report = RunInNewSession([&path] {
    std::string error;
    // Opened and closed once with descriptors to spare: the undefined
    // behaviour sanitizer checks the Tty's type on first use through a
    // pipe of its own, and remembers it.
    if (!Tty::OpenDevice(path, &error)) return error;
    // The lowest free descriptor: the terminal gets it, and no other fits.
    const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest < 0) return std::string("no descriptor");
    close(lowest);
    rlimit limits;
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0) return std::string("no limit");
    rlimit tight = limits;
    tight.rlim_cur = static_cast<rlim_t>(lowest) + 1;
    if (setrlimit(RLIMIT_NOFILE, &tight) != 0) return std::string("no limit");
    std::string result =
        Tty::OpenDevice(path, &error) ? std::string("opened") : error;
    const int next = open("/dev/null", O_RDONLY | O_CLOEXEC);
    result += next == lowest ? ", closed" : ", left open";
    if (next >= 0) close(next);
    setrlimit(RLIMIT_NOFILE, &limits);
    result += Tty::OpenDevice(path, &error) ? ", opens again" : ", " + error;
    return result;
  });
  EXPECT_EQ(report,
            "cannot create the signal pipe: too many open files, closed, "
            "opens again");
  ExpectSameSettings(Settings(slave_), before);
}

TEST(TtyControllingTerminalTest, NoControllingTerminalIsOneLineOfError) {
  const std::string report = RunInNewSession([] {
    std::string error;
    return Tty::Open(&error) ? std::string("opened") : error;
  });
  EXPECT_EQ(report,
            "needs a terminal: cannot open /dev/tty: no such device or "
            "address");
}

// The production path: /dev/tty is the pseudo-terminal the child made its
// controlling terminal, so a resize comes from the kernel as SIGWINCH.
TEST(TtyControllingTerminalTest, OpensTheControllingTerminal) {
  int master;
  int slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Once the child has its Tty, resize and type a key: done by a process
  // of its own, not a thread, since a fork while another thread runs can
  // leave the child stuck on a lock that thread held (the sanitizers'
  // allocator among them).
  const pid_t resizer = fork();
  ASSERT_GE(resizer, 0);
  if (resizer == 0) {
    pollfd p{ready[0], POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) _exit(1);
    winsize ws{};
    ws.ws_row = 40;
    ws.ws_col = 132;
    ioctl(master, TIOCSWINSZ, &ws);
    usleep(50 * 1000);
    _exit(write(master, "k", 1) == 1 ? 0 : 1);
  }
  const std::string report = RunInNewSession([&] {
    close(master);
    if (ioctl(slave, TIOCSCTTY, 0) != 0) return std::string("no ctty");
    const termios before = Settings(slave);
    std::string result;
    {
      std::string error;
      std::unique_ptr<Tty> tty = Tty::Open(&error);
      if (!tty) return error;
      if (write(ready[1], "r", 1) != 1) return std::string("no ready");
      std::string bytes;
      const auto deadline = tty->Now() + seconds(5);
      Event e = tty->Wait(deadline, &bytes);
      result += e == Event::kResize ? "resize " : "no resize ";
      result += std::to_string(tty->size().rows) + "x" +
                std::to_string(tty->size().columns);
      e = tty->Wait(deadline, &bytes);
      result += e == Event::kInput ? " input " + bytes : " no input";
    }
    const termios after = Settings(slave);
    result += std::memcmp(&before, &after, sizeof before) == 0
                  ? " restored"
                  : " not restored";
    return result;
  });
  kill(resizer, SIGKILL);  // if it still waits: the report says why
  waitpid(resizer, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  close(master);
  close(slave);
  EXPECT_EQ(report, "resize 40x132 input k restored");
}

}  // namespace
}  // namespace services::console
