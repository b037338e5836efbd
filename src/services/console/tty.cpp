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
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "services/errors/break_request.hpp"

namespace services::console {
namespace {

// Set by the handlers, read and cleared by the main flow; the break request
// itself is the process-wide flag of services::errors.
volatile std::sig_atomic_t g_resize = 0;
// The write end of the self-pipe, or -1.
volatile std::sig_atomic_t g_wake_fd = -1;
bool g_tty_open = false;

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};

constexpr std::string_view kBellPitch = "\x1b[10;800]\x1b[11;250]";
constexpr std::string_view kBellDefaults = "\x1b[10]\x1b[11]";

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

// Raw mode on one terminal; the destructor puts back the settings saved
// before, byte for byte.
class RawMode {
 public:
  // Null with *error_number set when the settings cannot be changed.
  static std::unique_ptr<RawMode> Enter(int fd, const termios& saved,
                                        int* error_number) {
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | PARMRK | ISTRIP | INLCR |
                                          IGNCR | ICRNL | IXON | IXOFF | INPCK);
    raw.c_iflag |= BRKINT;
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK |
                                          ECHONL | ISIG | IEXTEN);
    // Reads never block (the descriptor is non-blocking and Wait polls
    // first); one byte is enough to make the terminal readable.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    int result;
    do {
      result = tcsetattr(fd, TCSANOW, &raw);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      *error_number = errno;
      return nullptr;
    }
    return std::unique_ptr<RawMode>(new RawMode(fd, saved));
  }

  ~RawMode() {
    // Errors are not reported: a terminal that went away needs nothing.
    while (tcsetattr(fd_, TCSADRAIN, &saved_) != 0 && errno == EINTR) {
    }
  }

  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  RawMode(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  int fd_;
  termios saved_;
};

}  // namespace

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
  if (g_tty_open) {
    *error = "the terminal is already in use";
    return nullptr;
  }
  // From here on the destructor undoes whatever has been done.
  std::unique_ptr<Tty> tty(new Tty());
  g_tty_open = true;

  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = "needs a terminal: cannot open " + path + ": " + ErrorText(errno);
    return nullptr;
  }
  tty->fd_ = fd;

  termios saved;
  std::memset(&saved, 0, sizeof saved);
  if (tcgetattr(fd, &saved) != 0) {
    *error = "needs a terminal: cannot read the settings of " + path + ": " +
             ErrorText(errno);
    return nullptr;
  }

  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = "cannot create the signal pipe: " + ErrorText(errno);
    return nullptr;
  }
  const int wake_read = wake[0];
  const int wake_write = wake[1];
  tty->wake_fd_ = wake_read;
  errors::ClearBreakRequest();
  g_resize = 0;
  g_wake_fd = wake_write;
  tty->undo_.push_back([wake_read, wake_write, t = tty.get()] {
    g_wake_fd = -1;
    t->wake_fd_ = -1;
    close(wake_write);
    close(wake_read);
  });

  // Handlers before raw mode, so that no signal finds the terminal raw
  // with its default action in force.
  struct Handler {
    int signal_number;
    void (*function)(int);
  };
  const Handler handlers[] = {{SIGINT, OnBreakSignal},
                              {SIGTERM, OnBreakSignal},
                              {SIGHUP, OnBreakSignal},
                              {SIGWINCH, OnResizeSignal}};
  for (const Handler& h : handlers) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = h.function;
    sigemptyset(&action.sa_mask);
    for (int s : kBreakSignals) sigaddset(&action.sa_mask, s);
    sigaddset(&action.sa_mask, SIGWINCH);
    // No SA_RESTART: a write that blocks on a slow device is interrupted,
    // so that a break request can end the run. Every call of the program
    // that may be interrupted retries EINTR itself (and the file services
    // stop retrying once a break request is pending).
    action.sa_flags = 0;
    struct sigaction previous;
    if (sigaction(h.signal_number, &action, &previous) != 0) {
      *error = "cannot install the signal handlers: " + ErrorText(errno);
      return nullptr;
    }
    const int signal_number = h.signal_number;
    tty->undo_.push_back([signal_number, previous] {
      sigaction(signal_number, &previous, nullptr);
    });
  }

  int error_number = 0;
  std::shared_ptr<RawMode> raw_mode = RawMode::Enter(fd, saved, &error_number);
  if (!raw_mode) {
    *error = "cannot set raw mode on " + path + ": " + ErrorText(error_number);
    return nullptr;
  }
  tty->undo_.push_back([raw_mode]() mutable { raw_mode.reset(); });
  tty->TakeTypedAhead(saved);

  tty->utf8_ = LocaleSpeaksUtf8(Environment("LC_ALL"), Environment("LC_CTYPE"),
                                Environment("LANG"));

  if (IsLinuxConsole(Environment("TERM"))) {
    tty->WriteAll(kBellPitch);
    tty->undo_.push_back([t = tty.get()] { t->WriteAll(kBellDefaults); });
  }
  return tty;
}

void Tty::TakeTypedAhead(const termios& saved) {
  // Only a terminal that translated CR into NL before has anything to undo.
  if ((saved.c_iflag & ICRNL) == 0 || (saved.c_iflag & IGNCR) != 0) return;
  int waiting = 0;
  if (ioctl(fd_, FIONREAD, &waiting) != 0 || waiting <= 0) return;
  std::string bytes(static_cast<std::size_t>(waiting), '\0');
  ssize_t n;
  do {
    n = read(fd_, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return;
  bytes.resize(static_cast<std::size_t>(n));
  std::replace(bytes.begin(), bytes.end(), '\n', '\r');
  typed_ahead_ = std::move(bytes);
}

Tty::~Tty() {
  // Output the terminal never took is dropped, so that restoring its
  // settings (which waits for pending output) cannot hang.
  if (hung_up_) tcflush(fd_, TCOFLUSH);
  for (auto step = undo_.rbegin(); step != undo_.rend(); ++step) (*step)();
  undo_.clear();
  // Never retried: the descriptor is gone whatever close reports.
  if (fd_ >= 0) close(fd_);
  g_tty_open = false;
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
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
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
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return false;
    if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    if (p[0].revents & POLLOUT) return true;
    DrainWakePipe();  // a signal: the flags say which
  }
}

void Tty::CollectResize() {
  if (g_resize) {
    g_resize = 0;
    resize_for_wait_ = true;
    resize_for_take_ = true;
  }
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
    CollectResize();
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
      ssize_t n;
      do {
        n = read(fd_, buffer, sizeof buffer);
      } while (n < 0 && errno == EINTR);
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
  CollectResize();
  const bool taken = resize_for_take_;
  resize_for_take_ = false;
  return taken;
}

Terminal::Clock::time_point Tty::Now() const { return Clock::now(); }

void Tty::SleepUntil(Clock::time_point when) {
  std::this_thread::sleep_until(when);
}

}  // namespace services::console
