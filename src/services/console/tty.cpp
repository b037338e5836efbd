// The controlling terminal: raw mode, signal handlers with a self-pipe, the
// Linux console's bell, reads, writes and the window size. Every change it
// makes at open has an undo step, run in reverse order at the end.
#include "services/console/tty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "services/errors/break_request.hpp"
#include "services/errors/retry.hpp"

namespace services::console {
namespace {

using errors::RetryInterrupted;

// Set by the handlers, read and cleared by the main flow; the break request
// itself is the process-wide flag of services::errors.
volatile std::sig_atomic_t g_resize = 0;
// A SIGCONT came: the process may have been stopped, and whoever had the
// terminal meanwhile may have changed its settings and drawn on it.
volatile std::sig_atomic_t g_continued = 0;
// The write end of the self-pipe, or -1.
volatile std::sig_atomic_t g_wake_fd = -1;
bool g_tty_open = false;

// What the stop and fault handlers need to give the terminal back. The
// main flow writes the settings and the bytes before it sets g_raw_fd (a
// signal fence between), and clears g_raw_fd before raw mode ends, so a
// handler reads them only while they hold still.
// The terminal while it is in raw mode, or -1.
volatile std::sig_atomic_t g_raw_fd = -1;
termios g_saved_settings;
char g_reset_bytes[48];
std::size_t g_reset_length = 0;

// The signal mask found by the StartupSignalHold, while one holds.
sigset_t g_mask_before_hold;
bool g_hold_active = false;

// Every signal whose default action ends the process and that can be
// caught, apart from the faults: each is a break request. The real-time
// signals join them at open (SIGRTMIN is known only at run time).
constexpr int kBreakSignals[] = {
    SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,  SIGSTKFLT, SIGIO};
// The program's own faults (and abort): the terminal is given back, then
// the default action ends the process.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS,  SIGILL, SIGFPE,
                                 SIGABRT, SIGTRAP, SIGSYS};
// Ignored: the write that meets the condition fails with its errno instead.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};

constexpr std::string_view kBellPitch = "\x1b[10;800]\x1b[11;250]";
constexpr std::string_view kBellDefaults = "\x1b[10]\x1b[11]";
// What the console's end gives back, for a handler that does not know the
// console: the scrolling region reset with the cursor kept in place,
// default colours, the cursor shown.
constexpr std::string_view kResetFromHandler =
    "\x1b\x37"    // ESC 7, DECSC: the cursor's place kept
    "\x1b[r"      // DECSTBM reset, which homes the cursor
    "\x1b\x38"    // ESC 8, DECRC: back to the place kept
    "\x1b[0m"     // default colours
    "\x1b[?25h";  // the cursor shown

void WakeMainFlow() {
  const int fd = g_wake_fd;
  if (fd < 0) return;
  const char byte = 0;
  // A full pipe already holds a wake-up.
  if (write(fd, &byte, 1) < 0) return;
}

void OnBreakSignal(int) {
  const int saved_errno = errno;
  errors::RequestBreak();
  WakeMainFlow();
  errno = saved_errno;
}

void OnResizeSignal(int) {
  const int saved_errno = errno;
  g_resize = 1;
  WakeMainFlow();
  errno = saved_errno;
}

void OnContinueSignal(int) {
  const int saved_errno = errno;
  g_continued = 1;
  WakeMainFlow();
  errno = saved_errno;
}

// How long a handler gives a full terminal to take the reset bytes.
constexpr int kHandlerRounds = 8;
constexpr int kHandlerWaitMs = 50;

// The reset bytes and the saved settings, from a handler: only
// async-signal-safe calls (write, poll, tcsetattr), and no wait for the
// terminal beyond a bounded one.
void GiveTerminalBackFromHandler() {
  const int fd = g_raw_fd;
  if (fd < 0) return;
  // A job in the background leaves the terminal to the one in front (a
  // terminal that is nobody's controlling terminal has no foreground).
  const pid_t foreground = tcgetpgrp(fd);
  if (foreground >= 0 && foreground != getpgrp()) return;
  const char* bytes = g_reset_bytes;
  std::size_t left = g_reset_length;
  // The descriptor is non-blocking. A terminal whose output is full (the
  // walk writes as fast as the reader takes) is given a little time to
  // take the bytes; one that takes nothing is not waited for without end:
  // the rounds bound the waiting to kHandlerRounds * kHandlerWaitMs.
  for (int round = 0; round < kHandlerRounds && left > 0; ++round) {
    const ssize_t n = RetryInterrupted([&] { return write(fd, bytes, left); });
    if (n > 0) {
      bytes += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd, POLLOUT, 0};
      (void)poll(&writable, 1, kHandlerWaitMs);
      continue;
    }
    break;
  }
  tcsetattr(fd, TCSANOW, &g_saved_settings);
}

void OnStopSignal(int) {
  const int saved_errno = errno;
  GiveTerminalBackFromHandler();
  // SIGTSTP itself would be discarded in an orphaned process group; the
  // terminal is given back already, so the process stops in any case.
  raise(SIGSTOP);
  errno = saved_errno;
}

void OnFaultSignal(int signal_number) {
  GiveTerminalBackFromHandler();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  // Ends the process; should it come back (a fault that the return makes
  // again), the faulting instruction meets the default action anyway.
  raise(signal_number);
}

// strerror's text in lower case ("no such device or address").
std::string ErrorText(int error_number) {
  std::string text = std::strerror(error_number);
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

std::string_view Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

// The raw mode of open, made from the settings found there.
termios RawSettings(const termios& saved) {
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | PARMRK | ISTRIP | INLCR |
                                        IGNCR | ICRNL | IXON | IXOFF | INPCK);
  raw.c_iflag |= BRKINT;
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL |
                                        ISIG | IEXTEN);
  // Reads never block (the descriptor is non-blocking and Wait polls
  // first); one byte is enough to make the terminal readable.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// tcsetattr, retried when interrupted. False with errno set on failure.
bool SetSettings(int fd, int when, const termios& settings) {
  return RetryInterrupted([&] { return tcsetattr(fd, when, &settings); }) == 0;
}

// Room for the fault handlers' few calls on the alternate stack; at least
// what the system asks for.
std::size_t AlternateStackSize() {
  const long minimum = sysconf(_SC_MINSIGSTKSZ);
  return std::max<std::size_t>(
      64 * 1024, minimum > 0 ? 4 * static_cast<std::size_t>(minimum) : 0);
}

// One signal's disposition while the Tty lives.
struct Handler {
  int signal_number;
  void (*function)(int);
  int flags;
};

// Every disposition the Tty sets, in the order they are set.
std::vector<Handler> Handlers() {
  std::vector<Handler> handlers;
  for (int s : kBreakSignals) handlers.push_back({s, OnBreakSignal, 0});
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
    handlers.push_back({s, OnBreakSignal, 0});
  }
  handlers.push_back({SIGWINCH, OnResizeSignal, 0});
  handlers.push_back({SIGTSTP, OnStopSignal, 0});
  handlers.push_back({SIGCONT, OnContinueSignal, 0});
  for (int s : kFaultSignals) {
    handlers.push_back({s, OnFaultSignal, SA_ONSTACK});
  }
  for (int s : kIgnoredSignals) handlers.push_back({s, SIG_IGN, 0});
  return handlers;
}

}  // namespace

StartupSignalHold::StartupSignalHold() {
  sigset_t every;
  sigfillset(&every);
  sigprocmask(SIG_BLOCK, &every, &g_mask_before_hold);
  g_hold_active = true;
}

StartupSignalHold::~StartupSignalHold() {
  g_hold_active = false;
  sigprocmask(SIG_SETMASK, &g_mask_before_hold, nullptr);
}

bool LocaleSpeaksUtf8(std::string_view lc_all, std::string_view lc_ctype,
                      std::string_view lang) {
  std::string_view name = !lc_all.empty()     ? lc_all
                          : !lc_ctype.empty() ? lc_ctype
                                              : lang;
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return true;
  std::string_view codeset = name.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  std::string normalized;
  for (char c : codeset) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u))
      normalized.push_back(static_cast<char>(std::tolower(u)));
  }
  return normalized.empty() || normalized == "utf8";
}

bool IsLinuxConsole(std::string_view term) {
  return term == "linux" || term.substr(0, 6) == "linux-";
}

std::unique_ptr<Tty> Tty::Open(std::string* error) {
  return OpenDevice(kControllingTerminal, error);
}

std::unique_ptr<Tty> Tty::OpenDevice(const std::string& path,
                                     std::string* error) {
  // From here on the destructor undoes whatever the stages have done.
  std::unique_ptr<Tty> tty(new Tty());
  termios saved;
  if (!tty->Claim(error) || !tty->OpenFile(path, error) ||
      !tty->ReadSettings(path, &saved, error)) {
    return nullptr;
  }
  tty->KeepForHandlers(saved);
  if (!tty->CreateSignalPipe(error)) return nullptr;
  tty->InstallAlternateStack();
  // Handlers before raw mode, so that no signal finds the terminal raw
  // with its default action in force.
  if (!tty->InstallHandlers(error)) return nullptr;
  tty->ReleaseStartupHold();
  if (!tty->EnterRawMode(path, saved, error)) return nullptr;
  tty->TakeTypedAhead(saved);
  tty->utf8_ = LocaleSpeaksUtf8(Environment("LC_ALL"), Environment("LC_CTYPE"),
                                Environment("LANG"));
  tty->SetBellPitch();
  return tty;
}

bool Tty::Claim(std::string* error) {
  if (g_tty_open) {
    *error = "the terminal is already in use";
    return false;
  }
  g_tty_open = true;
  undo_.Push([] { g_tty_open = false; });
  return true;
}

bool Tty::OpenFile(const std::string& path, std::string* error) {
  const int fd = RetryInterrupted([&] {
    return open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  });
  if (fd < 0) {
    *error = "needs a terminal: cannot open " + path + ": " + ErrorText(errno);
    return false;
  }
  fd_ = fd;
  // Never retried: the descriptor is gone whatever close reports.
  undo_.Push([this] {
    close(fd_);
    fd_ = -1;
  });
  return true;
}

bool Tty::ReadSettings(const std::string& path, termios* saved,
                       std::string* error) {
  std::memset(saved, 0, sizeof *saved);
  if (tcgetattr(fd_, saved) != 0) {
    *error = "needs a terminal: cannot read the settings of " + path + ": " +
             ErrorText(errno);
    return false;
  }
  return true;
}

void Tty::KeepForHandlers(const termios& saved) {
  // None reads them before raw mode (g_raw_fd), so nothing is to undo.
  g_saved_settings = saved;
  linux_console_ = IsLinuxConsole(Environment("TERM"));
  std::string reset(kResetFromHandler);
  if (linux_console_) reset += kBellDefaults;
  static_assert(sizeof g_reset_bytes >=
                kResetFromHandler.size() + kBellDefaults.size());
  std::memcpy(g_reset_bytes, reset.data(), reset.size());
  g_reset_length = reset.size();
}

bool Tty::CreateSignalPipe(std::string* error) {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = "cannot create the signal pipe: " + ErrorText(errno);
    return false;
  }
  const int wake_read = wake[0];
  const int wake_write = wake[1];
  wake_fd_ = wake_read;
  errors::ClearBreakRequest();
  g_resize = 0;
  g_continued = 0;
  g_wake_fd = wake_write;
  undo_.Push([this, wake_read, wake_write] {
    g_wake_fd = -1;
    wake_fd_ = -1;
    close(wake_write);
    close(wake_read);
  });
  return true;
}

void Tty::InstallAlternateStack() {
  // Kept when the process has one already. Without one, the handlers of
  // the faults still run, except after a stack overflow.
  stack_t previous;
  if (sigaltstack(nullptr, &previous) != 0) return;
  if ((previous.ss_flags & SS_DISABLE) == 0) return;
  std::vector<char> memory(AlternateStackSize());
  stack_t mine;
  std::memset(&mine, 0, sizeof mine);
  mine.ss_sp = memory.data();
  mine.ss_size = memory.size();
  if (sigaltstack(&mine, nullptr) != 0) return;
  alternate_stack_ = std::move(memory);
  undo_.Push([this, previous] {
    sigaltstack(&previous, nullptr);
    std::vector<char>().swap(alternate_stack_);
  });
}

bool Tty::InstallHandlers(std::string* error) {
  for (const Handler& h : Handlers()) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = h.function;
    // No handler runs inside another: every signal waits while one runs.
    sigfillset(&action.sa_mask);
    // No SA_RESTART: a write that blocks on a slow device is interrupted,
    // so that a break request can end the run. Every call of the program
    // that may be interrupted retries EINTR itself (and the file services
    // stop retrying once a break request is pending).
    action.sa_flags = h.flags;
    struct sigaction previous;
    if (sigaction(h.signal_number, &action, &previous) != 0) {
      *error = "cannot install the signal handlers: " + ErrorText(errno);
      return false;
    }
    const int signal_number = h.signal_number;
    undo_.Push([signal_number, previous] {
      sigaction(signal_number, &previous, nullptr);
    });
  }
  return true;
}

void Tty::ReleaseStartupHold() {
  // The handlers are in place: signals held since start-up come through
  // now, a break request among them before the first screen.
  if (!g_hold_active) return;
  sigset_t held;
  sigprocmask(SIG_SETMASK, &g_mask_before_hold, &held);
  undo_.Push([held] { sigprocmask(SIG_SETMASK, &held, nullptr); });
}

bool Tty::EnterRawMode(const std::string& path, const termios& saved,
                       std::string* error) {
  const termios raw = RawSettings(saved);
  if (!SetSettings(fd_, TCSANOW, raw)) {
    const int error_number = errno;
    *error = "cannot set raw mode on " + path + ": " + ErrorText(error_number);
    return false;
  }
  // The stop and fault handlers may give the terminal back from now on:
  // g_saved_settings and the reset bytes hold still before g_raw_fd is set.
  std::atomic_signal_fence(std::memory_order_release);
  g_raw_fd = fd_;
  reapply_raw_mode_ = [fd = fd_, raw] { (void)SetSettings(fd, TCSANOW, raw); };
  undo_.Push([this, saved] {
    reapply_raw_mode_ = nullptr;
    g_raw_fd = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // Errors are not reported: a terminal that went away needs nothing.
    (void)SetSettings(fd_, TCSADRAIN, saved);
  });
  return true;
}

void Tty::TakeTypedAhead(const termios& saved) {
  // Only a terminal that translated CR into NL before has anything to undo.
  if ((saved.c_iflag & ICRNL) == 0 || (saved.c_iflag & IGNCR) != 0) return;
  int waiting = 0;
  if (ioctl(fd_, FIONREAD, &waiting) != 0 || waiting <= 0) return;
  std::string bytes(static_cast<std::size_t>(waiting), '\0');
  const ssize_t n =
      RetryInterrupted([&] { return read(fd_, bytes.data(), bytes.size()); });
  if (n <= 0) return;
  bytes.resize(static_cast<std::size_t>(n));
  std::replace(bytes.begin(), bytes.end(), '\n', '\r');
  typed_ahead_ = std::move(bytes);
}

void Tty::SetBellPitch() {
  if (!linux_console_) return;
  WriteAll(kBellPitch);
  undo_.Push([this] { WriteAll(kBellDefaults); });
}

Tty::~Tty() {
  // Output the terminal never took is dropped, so that restoring its
  // settings (which waits for pending output) cannot hang.
  if (hung_up_) tcflush(fd_, TCOFLUSH);
  undo_.Unwind();
}

void Tty::UndoStack::Push(std::function<void()> step) {
  steps_.push_back(std::move(step));
}

void Tty::UndoStack::Unwind() {
  while (!steps_.empty()) {
    const std::function<void()> step = std::move(steps_.back());
    steps_.pop_back();
    step();
  }
}

Terminal::Size Tty::size() const {
  winsize ws;
  std::memset(&ws, 0, sizeof ws);
  if (ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) {
    return Size{};
  }
  return Size{ws.ws_row, ws.ws_col};
}

void Tty::Write(std::string_view bytes) { WriteAll(bytes); }

void Tty::WriteAll(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && !hung_up_) {
    // Resumed after a stop: not a byte more in the settings someone else
    // left.
    if (g_continued) TakeTerminalBack();
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      // Round the loop, not RetryInterrupted: after a SIGCONT, raw mode goes
      // back on before the next byte.
      continue;
    } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitWritable()) hung_up_ = true;
    } else {
      hung_up_ = true;  // EIO, ENXIO, ...: the terminal went away
    }
  }
}

// Waits until the terminal takes output; false when it went away. A
// terminal that stops taking output (paused, or nobody reading it) is
// waited for without end, until a break request asks the run to stop:
// from then on it gets kStuckOutputLimit, and after that counts as gone,
// so that the run can end and give the terminal back.
bool Tty::WaitWritable() {
  for (;;) {
    if (errors::BreakRequested()) stopping_ = true;
    pollfd p[2] = {{fd_, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
    const int timeout_ms =
        stopping_ ? static_cast<int>(kStuckOutputLimit.count()) : -1;
    const int r = poll(p, 2, timeout_ms);
    // Round the loop, not RetryInterrupted: the signal may have been a
    // break request, which shortens the wait.
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return false;
    if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    if (p[0].revents & POLLOUT) return true;
    DrainWakePipe();  // a signal: the flags say which
  }
}

void Tty::CollectSignals() {
  if (g_continued) TakeTerminalBack();
  if (g_resize) {
    g_resize = 0;
    resize_for_wait_ = true;
    resize_for_take_ = true;
  }
}

void Tty::TakeTerminalBack() {
  g_continued = 0;
  if (reapply_raw_mode_) reapply_raw_mode_();
  // Whatever drew on the terminal meanwhile: the screen is drawn again.
  resize_for_wait_ = true;
  resize_for_take_ = true;
  if (linux_console_) WriteAll(kBellPitch);
}

void Tty::DrainWakePipe() {
  char sink[64];
  while (wake_fd_ >= 0 && read(wake_fd_, sink, sizeof sink) > 0) {
  }
}

Terminal::Event Tty::Wait(std::optional<Clock::time_point> deadline,
                          std::string* bytes) {
  for (;;) {
    DrainWakePipe();
    if (errors::BreakRequested()) return Event::kBreak;
    CollectSignals();
    if (resize_for_wait_) {
      resize_for_wait_ = false;
      return Event::kResize;
    }
    if (hung_up_) return Event::kHangUp;
    if (!typed_ahead_.empty()) {
      bytes->append(typed_ahead_);
      typed_ahead_.clear();
      return Event::kInput;
    }

    int timeout_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - Clock::now());
      timeout_ms = static_cast<int>(
          std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int r = poll(p, 2, timeout_ms);
    if (r < 0) {
      // Round the loop, not RetryInterrupted: the flags of the signal are
      // looked at first, and the time left is taken again.
      if (errno == EINTR || errno == EAGAIN || errno == ENOMEM) continue;
      hung_up_ = true;
      continue;
    }
    if (r == 0) {
      if (deadline && Clock::now() >= *deadline) return Event::kTimeout;
      continue;
    }
    if (p[1].revents != 0) continue;  // a signal: the flags are looked at
    if (p[0].revents & (POLLERR | POLLNVAL)) {
      hung_up_ = true;
      continue;
    }
    if (p[0].revents & (POLLIN | POLLHUP)) {
      char buffer[4096];
      const ssize_t n =
          RetryInterrupted([&] { return read(fd_, buffer, sizeof buffer); });
      if (n > 0) {
        bytes->append(buffer, static_cast<std::size_t>(n));
        return Event::kInput;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      hung_up_ = true;  // end of input, EIO: the terminal went away
    }
  }
}

bool Tty::break_pending() const { return errors::BreakRequested(); }

void Tty::AcknowledgeBreak() {
  errors::ClearBreakRequest();
  typed_ahead_.clear();
  if (!hung_up_) tcflush(fd_, TCIFLUSH);
  DrainWakePipe();
}

bool Tty::TakeResize() {
  CollectSignals();
  const bool taken = resize_for_take_;
  resize_for_take_ = false;
  return taken;
}

Terminal::Clock::time_point Tty::Now() const { return Clock::now(); }

void Tty::SleepUntil(Clock::time_point when) {
  std::this_thread::sleep_until(when);
}

}  // namespace services::console
