// The pseudo-terminal, the child process and the libvterm screen behind
// VtermSession. Every wait is bounded; nothing here knows the program run.
#include "e2e/vterm_session.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr Duration kSlice(50);  // how often a wait looks at the child
// More than a pseudo-terminal buffers between the child and its master.
constexpr size_t kHangUpDrainLimit = 256 * 1024;

std::string ErrnoText(int error) { return std::strerror(error); }

// Milliseconds left, never below zero, because poll takes a negative timeout as "wait for ever".
// The cast truncates, so a last fraction of a millisecond already counts as 0, which callers treat
// as the deadline having passed.
int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
  return static_cast<int>(std::max<Duration::rep>(left.count(), 0));
}

// Encodes one code point as one to four UTF-8 bytes, six payload bits per continuation byte.
// U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, so C3 A9; U+2500 gives E2 94 80.
void AppendUtf8(std::string* out, std::uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The text of one libvterm cell: a blank when never written; empty for the
// right half of a double-width character.
std::string CellChars(const VTermScreenCell& cell) {
  if (cell.chars[0] == 0) return " ";
  if (cell.chars[0] == static_cast<std::uint32_t>(-1)) return "";
  std::string text;
  // A base character may be followed by combining ones. A full array has no terminating zero,
  // hence the bound on the index.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    AppendUtf8(&text, cell.chars[i]);
  }
  return text;
}

// Keeps both how the colour was chosen and what it looks like: default and indexed colours also
// get red, green and blue filled in. Foreground and background defaults carry different flags, so
// the caller says which one to test.
Colour ToColour(const VTermScreen* screen, VTermColor colour, bool is_fg) {
  Colour out;
  bool is_default = is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&colour)
                          : VTERM_COLOR_IS_DEFAULT_BG(&colour);
  if (is_default) {
    out.kind = Colour::Kind::kDefault;
  } else if (VTERM_COLOR_IS_INDEXED(&colour)) {
    out.kind = Colour::Kind::kIndexed;
    out.index = colour.indexed.idx;
  } else {
    out.kind = Colour::Kind::kRgb;
  }
  // The conversion overwrites its argument in place, so it works on a copy, after the kind and
  // index have been taken from the original.
  VTermColor rgb = colour;
  vterm_screen_convert_color_to_rgb(screen, &rgb);
  out.red = rgb.rgb.red;
  out.green = rgb.rgb.green;
  out.blue = rgb.rgb.blue;
  return out;
}

// The child gets options.env and nothing else from the test's own environment except the three
// sanitizer variables. A value set in options.env wins over the inherited one.
std::vector<std::string> BuildEnvironment(const SessionOptions& options) {
  std::map<std::string, std::string> env = options.env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && env.count(name) == 0) env[name] = value;
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// Builds the null-terminated array execve expects. The pointers borrow from the strings, so the
// vector passed in must outlive the result and stay unchanged while it is used.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// What a child failed at before its program could start, sent to the
// parent through a close-on-exec pipe.
struct StartFailure {
  int stage;  // 1 chdir, 2 stdin, 3 stdout, 4 stderr, 5 exec, 6 set-up
  int error;
};

const char* StageName(int stage) {
  switch (stage) {
    case 1:
      return "chdir to the working folder";
    case 2:
      return "open for stdin";
    case 3:
      return "open for stdout";
    case 4:
      return "open for stderr";
    case 5:
      return "exec";
    default:
      return "set up the terminal";
  }
}

// errno is read first, before another call can change it. The record is far smaller than a pipe's
// atomic write size, so the parent gets it whole or not at all. _exit skips the exit handlers and
// stdio buffers copied from the parent, which would otherwise run or be flushed twice.
[[noreturn]] void ChildFails(int pipe_fd, int stage) {
  StartFailure failure{stage, errno};
  ssize_t ignored = write(pipe_fd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

// Runs in the child between fork and exec: only async-signal-safe calls.
void ResetSignals() {
  // A blocked signal mask and ignored signals survive exec, so without this the program would
  // inherit whatever the test runner had set.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGWINCH, SIGTSTP,
                SIGTTIN, SIGTTOU, SIGCHLD, SIGALRM}) {
    signal(s, SIG_DFL);
  }
}

// Puts a file or /dev/null on descriptor target; a kTerminal stream keeps the terminal already
// there. A failed open or dup2 is reported under the given stage and ends the child. The mode 0644
// matters just when flags include O_CREAT.
void Redirect(const StdStream& stream, int target, int flags,
              const std::string& path, int pipe_fd, int stage) {
  if (stream.kind == StdStream::Kind::kTerminal) return;
  const char* name =
      stream.kind == StdStream::Kind::kDevNull ? "/dev/null" : path.c_str();
  int fd = open(name, flags, 0644);
  if (fd < 0) ChildFails(pipe_fd, stage);
  // open returns the lowest free descriptor, which can be the target itself if that was closed.
  // Closing it then would undo the redirection. Otherwise the dup2 copy stays and the spare goes.
  if (fd != target) {
    if (dup2(fd, target) < 0) ChildFails(pipe_fd, stage);
    close(fd);
  }
}

// Reads the start failure a child reported, if any; EOF means the exec
// worked.
std::optional<StartFailure> ReadStartFailure(int pipe_fd) {
  StartFailure failure{};
  ssize_t n;
  // Blocks until the child reports or every write end is closed, so the parent has to close its
  // own copy before calling this.
  do {
    n = read(pipe_fd, &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof failure)) return failure;
  return std::nullopt;
}

// Expects the status of a child that has ended. A wait that can also report stops has to sort
// those out before coming here.
ExitStatus FromWaitStatus(int status) {
  if (WIFSIGNALED(status)) return ExitStatus::Signalled(WTERMSIG(status));
  return ExitStatus::Exited(WEXITSTATUS(status));
}

// Two header lines for a screen dump: tens above ones. Column 20 shows 2 over 0, and column 21 a
// blank over 1. The four leading spaces match the width of the row heads made by Numbered.
std::string Ruler(int cols) {
  std::string tens = "    ";
  std::string ones = "    ";
  for (int c = 1; c <= cols; ++c) {
    tens.push_back(c % 10 == 0 ? static_cast<char>('0' + (c / 10) % 10) : ' ');
    ones.push_back(static_cast<char>('0' + c % 10));
  }
  return tens + "\n" + ones + "\n";
}

// The head is a mark, a two-digit row and a bar, so row 3 marked becomes "* 3|". From row 100 on
// it is one character wider and the ruler no longer lines up.
std::string Numbered(int row, const std::string& text, bool mark) {
  char head[16];
  std::snprintf(head, sizeof head, "%c%2d|", mark ? '*' : ' ', row);
  return head + text + "|\n";
}

}  // namespace

// Stretches a base timeout for slow builds and machines. The factors multiply: 1000 ms under the
// address sanitizer with an environment factor of 2 gives 1000 * 5 * 2 = 10000 ms.
Duration Timeout(Duration base) {
  double scale = 1.0;
#if defined(__SANITIZE_ADDRESS__)
  scale = 5.0;
#endif
  if (const char* factor = std::getenv("ADDREXPORT_E2E_TIMEOUT_SCALE")) {
    // atof yields 0 for text that is not a number, so such a value is ignored, as are zero and
    // negative factors.
    double f = std::atof(factor);
    if (f > 0) scale *= f;
  }
  return Duration(
      static_cast<Duration::rep>(static_cast<double>(base.count()) * scale));
}

std::ostream& operator<<(std::ostream& out, const CursorPos& pos) {
  return out << "(row " << pos.row << ", col " << pos.col << ")";
}

std::string Describe(const Colour& colour) {
  char rgb[32];
  std::snprintf(rgb, sizeof rgb, "#%02x%02x%02x", colour.red, colour.green,
                colour.blue);
  switch (colour.kind) {
    case Colour::Kind::kDefault:
      return std::string("default ") + rgb;
    case Colour::Kind::kIndexed:
      return "palette " + std::to_string(colour.index) + " " + rgb;
    case Colour::Kind::kRgb:
      return std::string("rgb ") + rgb;
  }
  return rgb;
}

// Both colours must have been set explicitly: a default foreground or background fails even if it
// looks the same. Any bold, reverse, blink or underline fails too.
bool IsLightGreyOnBlack(const ScreenCell& cell) {
  if (cell.bold || cell.reverse || cell.blink || cell.underline != 0) {
    return false;
  }
  const Colour& fg = cell.fg;
  const Colour& bg = cell.bg;
  // Palette entry 7 passes whatever its RGB value. Other explicit colours pass when the three
  // parts are equal and within 0x80 to 0xD3, so #aaaaaa is accepted and #ffffff is not.
  bool grey = fg.kind == Colour::Kind::kIndexed && fg.index == 7;
  if (!grey && fg.kind != Colour::Kind::kDefault) {
    grey = fg.red == fg.green && fg.green == fg.blue && fg.red >= 0x80 &&
           fg.red <= 0xD3;
  }
  bool black = bg.kind != Colour::Kind::kDefault && bg.red == 0 &&
               bg.green == 0 && bg.blue == 0;
  return grey && black;
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  switch (status.kind) {
    case ExitStatus::Kind::kExited:
      return out << "exit status " << status.value;
    case ExitStatus::Kind::kSignalled:
      return out << "killed by signal " << status.value << " ("
                 << strsignal(status.value) << ")";
    case ExitStatus::Kind::kTimedOut:
      return out << "no exit in time";
  }
  return out;
}

// The C callbacks libvterm calls, forwarding to the session.
struct VtermCallbacks {
  // libvterm hands back the pointer it was registered with, which is the session's own address.
  // The session must therefore stay where it was constructed.
  static VtermSession* Self(void* user) {
    return static_cast<VtermSession*>(user);
  }
  // Nothing is recorded for damage, since Cell reads the screen directly whenever it is asked.
  static int Damage(VTermRect, void*) { return 1; }
  // Returning 0 declines the move, so libvterm reports the area as damage instead.
  static int MoveRect(VTermRect, VTermRect, void*) { return 0; }
  static int MoveCursor(VTermPos pos, VTermPos, int visible, void* user) {
    VtermSession* self = Self(user);
    // libvterm counts rows and columns from 0, the session from 1: its (0, 0) becomes (row 1, col
    // 1).
    self->cursor_ = {pos.row + 1, pos.col + 1};
    self->cursor_visible_ = visible != 0;
    return 1;
  }
  static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    VtermSession* self = Self(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      self->cursor_visible_ = value->boolean != 0;
    } else if (prop == VTERM_PROP_ALTSCREEN && value->boolean != 0) {
      // Set on entry and not cleared on leaving, so a test can still tell after the program has
      // gone back to the main screen.
      self->alt_screen_used_ = true;
    }
    return 1;
  }
  static int Bell(void* user) {
    ++Self(user)->bell_count_;
    return 1;
  }
  static int Resize(int, int, void*) { return 1; }
  // Called with a line that scrolls off the top. It is stored as text without trailing blanks, and
  // the colours and attributes are dropped.
  static int PushLine(int cols, const VTermScreenCell* cells, void* user) {
    std::string text;
    for (int c = 0; c < cols; ++c) text += CellChars(cells[c]);
    // For an all-blank line find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
    // text is erased. RowTrimmed relies on the same wrap.
    text.erase(text.find_last_not_of(' ') + 1);
    Self(user)->scrollback_.push_back(text);
    return 1;
  }
  // Returning 0 means no line is handed back, so scrollback_ only grows and keeps its whole
  // history after a resize.
  static int PopLine(int, VTermScreenCell*, void*) { return 0; }
  static void Output(const char* bytes, size_t length, void* user) {
    // Runs in the middle of vterm_input_write, so the bytes are just collected. Feed writes them
    // to the child once the emulator has finished with the chunk.
    Self(user)->replies_.append(bytes, length);
  }
};

namespace {
const VTermScreenCallbacks kScreenCallbacks = {
    VtermCallbacks::Damage,     VtermCallbacks::MoveRect,
    VtermCallbacks::MoveCursor, VtermCallbacks::SetTermProp,
    VtermCallbacks::Bell,       VtermCallbacks::Resize,
    VtermCallbacks::PushLine,   VtermCallbacks::PopLine,
};
}  // namespace

VtermSession::VtermSession(SessionOptions options)
    : rows_(options.rows), cols_(options.cols), answers_(options.answers) {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, VtermCallbacks::Output, this);
  // The callbacks go in before the reset so that the state it establishes reaches the session as
  // well. The alternate buffer must be enabled too: without one libvterm turns down the switch,
  // and SetTermProp would not see it.
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  state_ = vterm_obtain_state(vt_);

  // Every string and pointer array the child uses is made before fork, because allocating memory
  // between fork and exec is not async-signal-safe. The arrays borrow from these locals.
  std::vector<std::string> argv_strings{options.program.string()};
  for (const auto& a : options.args) argv_strings.push_back(a);
  std::vector<std::string> env_strings = BuildEnvironment(options);
  std::vector<char*> argv = Pointers(argv_strings);
  std::vector<char*> envp = Pointers(env_strings);
  std::string dir = options.working_dir.string();
  std::string in_path = options.stdin_stream.path.string();
  std::string out_path = options.stdout_stream.path.string();
  std::string err_path = options.stderr_stream.path.string();

  // The size is given when the terminal is created, so the program finds the right one at its
  // first query.
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(cols_);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    vterm_free(vt_);
    throw std::runtime_error("openpty: " + ErrnoText(errno));
  }
  // Another session's child must not hold this terminal open.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  // login_tty duplicates the slave onto 0, 1 and 2, and those copies do not carry the
  // close-on-exec flag, so the child's own terminal survives exec.
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  std::memset(&modes_before_, 0, sizeof modes_before_);
  // Taken before the child exists, so these are the settings the program was given, not ones it
  // made.
  tcgetattr(slave_, &modes_before_);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    // Saved because the clean-up calls below may change errno.
    int error = errno;
    close(master_);
    close(slave_);
    vterm_free(vt_);
    throw std::runtime_error("pipe2: " + ErrnoText(error));
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(master_);
    close(report[0]);
    // The order matters. login_tty starts a new session, makes the slave its controlling terminal
    // and puts it on 0, 1 and 2, so Redirect has to come later to replace any of them. chdir comes
    // before Redirect too, so relative stream paths are taken from the working folder.
    if (login_tty(slave_) != 0) ChildFails(report[1], 6);
    ResetSignals();
    if (!dir.empty() && chdir(dir.c_str()) != 0) ChildFails(report[1], 1);
    Redirect(options.stdin_stream, 0, O_RDONLY, in_path, report[1], 2);
    Redirect(options.stdout_stream, 1, O_WRONLY | O_CREAT | O_TRUNC, out_path,
             report[1], 3);
    Redirect(options.stderr_stream, 2, O_WRONLY | O_CREAT | O_TRUNC, err_path,
             report[1], 4);
    execve(argv[0], argv.data(), envp.data());
    // Reached when execve returns, which it does only on failure.
    ChildFails(report[1], 5);
  }
  int fork_error = errno;
  // While the parent held this end open, ReadStartFailure would never see EOF after a successful
  // exec.
  close(report[1]);
  if (pid_ < 0) {
    close(report[0]);
    close(master_);
    close(slave_);
    vterm_free(vt_);
    throw std::runtime_error("fork: " + ErrnoText(fork_error));
  }
  // Returns once the exec has happened or failed, so a constructed session has its program already
  // started.
  std::optional<StartFailure> failure = ReadStartFailure(report[0]);
  close(report[0]);
  if (failure) {
    // Collects the child and also closes slave_, which is why only the master is closed here.
    Reap(true);
    close(master_);
    vterm_free(vt_);
    throw std::runtime_error(
        std::string("cannot ") + StageName(failure->stage) + " for " +
        options.program.string() + ": " + ErrnoText(failure->error));
  }
  // With a blocking master, WriteAll would hang on a child that does not read its input, and its
  // deadline would never be looked at.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

VtermSession::~VtermSession() {
  // Signals the child only while it is not yet collected, since afterwards its pid may belong to
  // another process. SIGKILL also ends a child that is stopped or ignores other signals.
  if (!exit_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  vterm_free(vt_);
}

// Takes one chunk of child output: kept raw in output_, applied to the emulated screen, then
// recorded as a frame. There is one frame per chunk, so cursor moves within a chunk leave only
// their final position. Replies go out last, after the screen has caught up.
void VtermSession::Feed(std::string_view bytes) {
  output_.append(bytes);
  if (answers_.scripted) {
    FeedAnswering(bytes);
  } else {
    vterm_input_write(vt_, bytes.data(), bytes.size());
  }
  vterm_screen_flush_damage(screen_);
  frames_.push_back({cursor_, cursor_visible_});
  FlushReplies();
}

// Feeds the chunk in pieces that end just after each position or attributes request, so the
// emulator's cursor is read where the program asked. The answers come from answers_ and are
// queued, not written here.
void VtermSession::FeedAnswering(std::string_view bytes) {
  constexpr std::string_view kAskPosition = "\x1b[6n";
  constexpr std::string_view kAskAttributes = "\x1b[c";
  const auto now = std::chrono::steady_clock::now();
  std::size_t fed = 0;
  for (std::size_t at = bytes.find('\x1b'); at != std::string_view::npos;
       at = bytes.find('\x1b', at + 1)) {
    const std::string_view rest = bytes.substr(at);
    const bool position = rest.starts_with(kAskPosition);
    // Some other escape sequence: it stays unfed for now and goes in with the next piece or the
    // final remainder.
    if (!position && !rest.starts_with(kAskAttributes)) continue;
    // The screen up to the request: the cursor where the request finds it.
    const std::size_t end =
        at + (position ? kAskPosition.size() : kAskAttributes.size());
    vterm_input_write(vt_, bytes.data() + fed, end - fed);
    fed = end;
    std::string answer;
    if (position && answers_.glyph_width > 0) {
      VTermPos pos;
      vterm_state_get_cursorpos(state_, &pos);
      // The row is the real one, but the column is made up from glyph_width, as if a glyph of that
      // width had been printed from column 1. With the cursor on the first row and a width of 2
      // the answer is ESC [1;3R.
      answer = "\x1b[" + std::to_string(pos.row + 1) + ";" +
               std::to_string(1 + answers_.glyph_width) + "R";
    } else if (!position && answers_.fence) {
      answer = "\x1b[?1;2c";
    }
    // An unset delay means the request gets no answer at all. A delay of zero is due at once and
    // leaves in the SendDueAnswers call below.
    if (!answer.empty() && answers_.delay) {
      due_answers_.push_back({now + *answers_.delay, answer});
    }
  }
  // What follows the last request, or the whole chunk when there was none.
  vterm_input_write(vt_, bytes.data() + fed, bytes.size() - fed);
  replies_.clear();  // libvterm's own answers go nowhere
  SendDueAnswers();
}

void VtermSession::SendDueAnswers() {
  const auto now = std::chrono::steady_clock::now();
  // In the order they were asked for: those due go, the rest wait.
  const auto waiting = std::stable_partition(
      due_answers_.begin(), due_answers_.end(),
      [now](const DueAnswer& answer) { return answer.due <= now; });
  // Answers due together are joined into one write, so the child can read them in one go. They
  // leave the queue first, so none is sent twice, even when the write fails.
  std::string due;
  for (auto it = due_answers_.begin(); it != waiting; ++it) due += it->bytes;
  due_answers_.erase(due_answers_.begin(), waiting);
  if (!due.empty() && master_ >= 0) (void)WriteAll(due, Timeout());
}

void VtermSession::FlushReplies() {
  if (replies_.empty() || master_ < 0) return;
  // A moved-from string has an unspecified value, so it is cleared explicitly before it collects
  // again.
  std::string replies = std::move(replies_);
  replies_.clear();
  (void)WriteAll(replies, Timeout());
}

// One step of reading, shared by the waiting methods: due answers first, then output that WriteAll
// set aside, then the terminal. True means more may come, not that something arrived; false means
// the output has ended. At most one chunk is fed per call.
bool VtermSession::ReadOutput(Duration wait) {
  SendDueAnswers();
  if (!unfed_.empty()) {
    std::string chunk = std::move(unfed_);
    unfed_.clear();
    Feed(chunk);
    return true;
  }
  if (output_closed_ || master_ < 0) return false;
  pollfd p{master_, POLLIN, 0};
  // The wait is cut to kSlice: a caller asking for 5000 ms is back after 50 ms of silence and can
  // check its own deadline and condition.
  int ready = poll(&p, 1, static_cast<int>(std::min(wait, kSlice).count()));
  if (ready <= 0) {
    // A quiet terminal may mean the child has ended. Reap then closes slave_, and without that the
    // parent's own descriptor would keep the end of output from ever showing.
    Reap(false);
    return true;
  }
  char buffer[4096];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n > 0) {
    Feed(std::string_view(buffer, static_cast<size_t>(n)));
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    output_closed_ = true;  // EIO: every slave fd is closed
  }
  return !output_closed_;
}

// Writes everything or gives up at the deadline. The deadline is looked at only after a write that
// made no progress, so at least one attempt is made even with a zero timeout.
bool VtermSession::WriteAll(std::string_view bytes, Duration timeout) {
  auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    if (master_ < 0) return false;
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (Remaining(deadline) == 0) return false;
    // The child may be blocked writing to us: keep its output for later.
    pollfd p{master_, POLLIN | POLLOUT, 0};
    if (poll(&p, 1, std::min(Remaining(deadline), 100)) > 0 &&
        (p.revents & POLLIN) != 0) {
      char buffer[4096];
      ssize_t got = read(master_, buffer, sizeof buffer);
      // Set aside and not fed here: Feed can itself call WriteAll to send replies, which would
      // nest inside this unfinished write. The next ReadOutput feeds these bytes ahead of newer
      // ones.
      if (got > 0) unfed_.append(buffer, static_cast<size_t>(got));
    }
  }
  return true;
}

::testing::AssertionResult VtermSession::SendKeys(std::string_view bytes) {
  if (WriteAll(bytes, Timeout())) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "could not type " << ::testing::PrintToString(std::string(bytes))
         << ": " << ErrnoText(errno) << "\n"
         << Dump();
}

bool VtermSession::SendSignal(int signal) {
  // Once the child is collected its pid may be reused, so no signal is sent after that.
  if (exit_ || pid_ <= 0) return false;
  return kill(pid_, signal) == 0;
}

::testing::AssertionResult VtermSession::Resize(int rows, int cols) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  // The kernel sends SIGWINCH to the terminal's foreground process group when the size changes.
  // The session and the emulator follow only if this succeeds, so the sizes stay in step.
  if (master_ < 0 || ioctl(master_, TIOCSWINSZ, &size) != 0) {
    return ::testing::AssertionFailure() << "TIOCSWINSZ failed";
  }
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
  return ::testing::AssertionSuccess();
}

void VtermSession::HangUp() {
  if (master_ < 0) return;
  // What the child has written so far, and no more: a child that writes
  // without pause would otherwise keep this going for as long as it writes
  // (to the end of a long run). The terminal holds less than this.
  const size_t limit = output_.size() + kHangUpDrainLimit;
  while (!output_closed_ && output_.size() < limit) {
    size_t before = output_.size();
    // ReadOutput returns true on silence too, so unchanged output_ is what shows that nothing is
    // waiting.
    if (!ReadOutput(Duration(0)) || output_.size() == before) break;
  }
  // Closing the master hangs up the terminal, which sends SIGHUP to the child as its session
  // leader. With master_ at -1 the other methods treat the terminal as gone.
  close(master_);
  master_ = -1;
  output_closed_ = true;
}

::testing::AssertionResult VtermSession::WaitStopped(int* stop_signal,
                                                     Duration timeout) {
  auto deadline = Clock::now() + timeout;
  while (!exit_ && pid_ > 0) {
    int status = 0;
    // WUNTRACED makes waitpid report stops as well as endings. Reap does not ask for stops, so
    // calling it from ReadOutput cannot use up the one looked for here.
    const pid_t r = waitpid(pid_, &status, WUNTRACED | WNOHANG);
    if (r == pid_ && WIFSTOPPED(status)) {
      if (stop_signal != nullptr) *stop_signal = WSTOPSIG(status);
      return ::testing::AssertionSuccess();
    }
    if (r == pid_) {
      // The child ended instead, and this call has already collected it. The result must be kept
      // and slave_ closed as in Reap, because a later waitpid could not get the status again.
      exit_ = FromWaitStatus(status);
      if (slave_ >= 0) {
        close(slave_);
        slave_ = -1;
      }
      break;
    }
    if (Remaining(deadline) == 0) {
      return ::testing::AssertionFailure()
             << Failure("the program to stop") << "(waited " << timeout.count()
             << " ms)\n";
    }
    // With the output closed ReadOutput returns at once and the loop would spin, so an empty poll
    // serves as a 50 ms sleep. Otherwise reading also makes room for a child blocked on a full
    // terminal.
    if (output_closed_ || master_ < 0) {
      pollfd none{-1, 0, 0};
      poll(&none, 0, static_cast<int>(kSlice.count()));
    } else {
      ReadOutput(std::min(kSlice, Duration(Remaining(deadline))));
    }
  }
  return ::testing::AssertionFailure()
         << Failure("the program to stop") << "(it has ended)\n";
}

::testing::AssertionResult VtermSession::SetModes(const termios& modes) {
  // The master reaches the same settings as the slave and stays open after Reap has closed slave_.
  // TCSANOW applies them without waiting for pending output.
  if (master_ < 0 || tcsetattr(master_, TCSANOW, &modes) != 0) {
    return ::testing::AssertionFailure()
           << "cannot change the terminal settings: " << ErrnoText(errno);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult VtermSession::WriteAsAnotherProgram(
    std::string_view bytes) {
  // Writing to the slave makes the bytes appear as output on the terminal, as a second program
  // sharing it would produce. It needs slave_, which is closed once the child has been collected.
  if (slave_ < 0) {
    return ::testing::AssertionFailure() << "the terminal is closed";
  }
  // Without waiting: output the child wrote before it stopped may fill the
  // terminal, and only reading it here makes room.
  const int flags = fcntl(slave_, F_GETFL);
  fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
  const auto deadline = Clock::now() + Timeout();
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  while (!bytes.empty()) {
    const ssize_t n = write(slave_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && Remaining(deadline) > 0) {
      ReadOutput(std::min(kSlice, Duration(Remaining(deadline))));
      continue;
    }
    result = ::testing::AssertionFailure()
             << "cannot write to the terminal: " << ErrnoText(errno);
    break;
  }
  // The flags belong to the open file description, which the child's terminal descriptors share.
  // Left non-blocking, the child's own reads and writes would start failing with EAGAIN.
  fcntl(slave_, F_SETFL, flags);
  return result;
}

::testing::AssertionResult VtermSession::WaitFor(
    const std::function<bool()>& done, std::string_view what,
    Duration timeout) {
  // The condition is tested before the end of output and the deadline, so one that already holds
  // succeeds with a zero timeout and the last chunk is still judged. Output in unfed_ counts as
  // still to come.
  auto deadline = Clock::now() + timeout;
  while (true) {
    if (done()) return ::testing::AssertionSuccess();
    if ((output_closed_ || master_ < 0) && unfed_.empty()) {
      return ::testing::AssertionFailure()
             << Failure(what) << "(the terminal will show nothing more)\n";
    }
    int left = Remaining(deadline);
    if (left == 0) {
      return ::testing::AssertionFailure()
             << Failure(what) << "(waited " << timeout.count() << " ms)\n";
    }
    ReadOutput(Duration(left));
  }
}

::testing::AssertionResult VtermSession::WaitForText(int row, int col,
                                                     std::string_view text,
                                                     Duration timeout) {
  // Text counts columns, not bytes, so the length is taken in characters: "é│" is five bytes but
  // two cells.
  std::vector<std::string> wanted = Characters(text);
  std::string what = "row " + std::to_string(row) + " from column " +
                     std::to_string(col) + ": \"" + std::string(text) + "\"";
  return WaitFor(
      [&] { return Text(row, col, static_cast<int>(wanted.size())) == text; },
      what, timeout);
}

::testing::AssertionResult VtermSession::WaitForCursor(int row, int col,
                                                       bool visible,
                                                       Duration timeout) {
  std::ostringstream what;
  what << "cursor at " << CursorPos{row, col}
       << (visible ? ", visible" : ", hidden");
  return WaitFor(
      [&] {
        return cursor_ == CursorPos{row, col} && cursor_visible_ == visible;
      },
      what.str(), timeout);
}

// Collects the child at most once and records how it ended; with block false it returns at once if
// the child is still running. Closing slave_ gives up the parent's hold on the terminal, so reads
// from the master can reach the end once no other process has it open.
void VtermSession::Reap(bool block) {
  if (exit_ || pid_ <= 0) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return;
  exit_ = FromWaitStatus(status);
  if (slave_ >= 0) {
    close(slave_);
    slave_ = -1;
  }
}

// Waits for the end while still reading, so a child with much to print is not held up by a full
// terminal. After a normal ending the remaining output is fed too, so the screen is final when
// this returns.
ExitStatus VtermSession::WaitExit(Duration timeout) {
  if (exit_) return *exit_;
  auto deadline = Clock::now() + timeout;
  while (true) {
    Reap(false);
    if (exit_) break;
    if (Remaining(deadline) == 0) {
      kill(pid_, SIGKILL);
      Reap(true);
      // Reap has just recorded death by SIGKILL. Overwriting it keeps this method's own kill from
      // passing for the way the program ended.
      exit_ = ExitStatus{};
      ADD_FAILURE() << Failure("the program to exit") << "(waited "
                    << timeout.count() << " ms; killed it)\n";
      return *exit_;
    }
    if (output_closed_ || master_ < 0) {
      pollfd none{-1, 0, 0};
      poll(&none, 0, static_cast<int>(kSlice.count()));
    } else {
      ReadOutput(std::min(kSlice, Duration(Remaining(deadline))));
    }
  }
  // What the child wrote before it ended is still to be read; a grandchild
  // holding the terminal could keep it open, so this too is bounded.
  auto drain_deadline = Clock::now() + Timeout(Duration(1000));
  // A silent terminal still gives true, so with a grandchild holding it open only the deadline
  // ends this loop. Normally the read fails as soon as the buffered output is used up.
  while (ReadOutput(Duration(std::min(Remaining(drain_deadline), 100))) &&
         Remaining(drain_deadline) > 0) {
  }
  return *exit_;
}

// Stops at the right edge: on 80 columns, column 79 with a count of 5 gives two cells. The right
// half of a wide character adds nothing to the string.
std::string VtermSession::Text(int row, int col, int count) const {
  std::string text;
  for (int c = col; c < col + count && c <= cols_; ++c) {
    text += Cell(row, c).text;
  }
  return text;
}

std::string VtermSession::Row(int row) const { return Text(row, 1, cols_); }

std::string VtermSession::RowTrimmed(int row) const {
  std::string text = Row(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Takes positions from 1, as the tests write them, and subtracts 1 for libvterm. A position off
// the screen gives a default ScreenCell and does not reach the library.
ScreenCell VtermSession::Cell(int row, int col) const {
  ScreenCell out;
  if (row < 1 || row > rows_ || col < 1 || col > cols_) return out;
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
  out.text = CellChars(cell);
  out.fg = ToColour(screen_, cell.fg, true);
  out.bg = ToColour(screen_, cell.bg, false);
  out.bold = cell.attrs.bold != 0;
  out.reverse = cell.attrs.reverse != 0;
  out.blink = cell.attrs.blink != 0;
  out.underline = static_cast<int>(cell.attrs.underline);
  return out;
}

std::string VtermSession::Dump() const {
  std::ostringstream out;
  out << "screen " << rows_ << "x" << cols_ << ", cursor " << cursor_
      << (cursor_visible_ ? " visible" : " hidden");
  if (exit_) out << ", " << *exit_;
  out << "\n" << Ruler(cols_);
  for (int r = 1; r <= rows_; ++r) out << Numbered(r, Row(r), false);
  return out.str();
}

std::string VtermSession::Failure(std::string_view what) const {
  return "expected " + std::string(what) + "\n" + Dump();
}

// Looks at the colours the next character would be drawn with, not at cells already on the screen,
// so it shows whether the program reset its colours after its last output.
bool VtermSession::PenHasDefaultColours() const {
  VTermValue fg{};
  VTermValue bg{};
  vterm_state_get_penattr(state_, VTERM_ATTR_FOREGROUND, &fg);
  vterm_state_get_penattr(state_, VTERM_ATTR_BACKGROUND, &bg);
  return VTERM_COLOR_IS_DEFAULT_FG(&fg.color) &&
         VTERM_COLOR_IS_DEFAULT_BG(&bg.color);
}

// Tests the scrolling region by using it: a newline on the last row pushes the top line into
// scrollback_ only if the region spans the full height. With rows 1 to 23 of 24 the cursor sits
// below the region and nothing scrolls. The probe does alter the emulated screen and cursor, so it
// belongs after other checks; the child, output_ and frames_ are untouched.
bool VtermSession::WholeScreenScrolls() {
  size_t before = scrollback_.size();
  std::string probe = "\x1b[" + std::to_string(rows_) + ";1H\n";
  vterm_input_write(vt_, probe.data(), probe.size());
  vterm_screen_flush_damage(screen_);
  replies_.clear();
  return scrollback_.size() > before;
}

std::optional<termios> VtermSession::Modes() const {
  // Empty after HangUp. The master is asked because, unlike slave_, it stays open when the child
  // is collected.
  if (master_ < 0) return std::nullopt;
  termios modes;
  std::memset(&modes, 0, sizeof modes);
  if (tcgetattr(master_, &modes) != 0) return std::nullopt;
  return modes;
}

::testing::AssertionResult SameModes(const termios& expected,
                                     const termios& actual) {
  std::ostringstream diff;
  // Compares field by field so the failure names each setting that differs, flags and control
  // characters in hexadecimal.
  auto field = [&](const char* name, unsigned long want, unsigned long got) {
    if (want != got) {
      diff << "  " << name << ": expected 0x" << std::hex << want << ", got 0x"
           << got << std::dec << "\n";
    }
  };
  field("c_iflag", expected.c_iflag, actual.c_iflag);
  field("c_oflag", expected.c_oflag, actual.c_oflag);
  field("c_cflag", expected.c_cflag, actual.c_cflag);
  field("c_lflag", expected.c_lflag, actual.c_lflag);
  field("c_line", expected.c_line, actual.c_line);
  for (int i = 0; i < NCCS; ++i) {
    std::string name = "c_cc[" + std::to_string(i) + "]";
    field(name.c_str(), expected.c_cc[i], actual.c_cc[i]);
  }
  field("input speed", cfgetispeed(&expected), cfgetispeed(&actual));
  field("output speed", cfgetospeed(&expected), cfgetospeed(&actual));
  if (diff.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "terminal settings differ:\n"
                                       << diff.str();
}

// Splits UTF-8 text by the length its lead byte announces: 0xE2 means three bytes. The text must
// be valid UTF-8, since continuation bytes are not checked. substr stops at the end, so a cut-off
// last character is not read past.
std::vector<std::string> Characters(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.emplace_back(text.substr(i, length));
    i += length;
  }
  return out;
}

// Cells start as a space, the same text CellChars gives for a cell that was never written, so
// untouched areas match.
ExpectedScreen::ExpectedScreen(int rows, int cols)
    : rows_(rows),
      cols_(cols),
      cells_(static_cast<size_t>(rows),
             std::vector<std::string>(static_cast<size_t>(cols), " ")) {}

// Puts one character per cell and wraps at the right edge, without scrolling. On 80 columns,
// Put(1, 79, "abc") fills columns 79 and 80, then row 2 column 1, and returns (2, 2). Characters
// off the screen are dropped but still advance the position.
CursorPos ExpectedScreen::Put(int row, int col, std::string_view text) {
  for (const std::string& c : Characters(text)) {
    if (row >= 1 && row <= rows_ && col >= 1 && col <= cols_) {
      cells_[static_cast<size_t>(row - 1)][static_cast<size_t>(col - 1)] = c;
    }
    if (++col > cols_) {
      col = 1;
      ++row;
    }
  }
  return {row, col};
}

std::string ExpectedScreen::Row(int row) const {
  std::string text;
  // The row must lie within 1 to rows_; the index is not checked.
  for (const std::string& c : cells_[static_cast<size_t>(row - 1)]) text += c;
  return text;
}

::testing::AssertionResult ScreenMatches(const VtermSession& session,
                                         const ExpectedScreen& expected) {
  // Compares sizes and text only, not colours or the cursor. With different sizes no row is
  // compared at first, and the report below is built at once.
  bool same =
      session.rows() == expected.rows() && session.cols() == expected.cols();
  for (int r = 1; same && r <= expected.rows(); ++r) {
    same = session.Row(r) == expected.Row(r);
  }
  if (same) return ::testing::AssertionSuccess();
  std::ostringstream out;
  out << "the screen differs (rows marked *)\nexpected " << expected.rows()
      << "x" << expected.cols() << ":\n"
      << Ruler(expected.cols());
  for (int r = 1; r <= expected.rows(); ++r) {
    // Rows the session does not have are marked without being read.
    bool differs = r > session.rows() || session.Row(r) != expected.Row(r);
    out << Numbered(r, expected.Row(r), differs);
  }
  out << "actual " << session.Dump();
  return ::testing::AssertionFailure() << out.str();
}

// Runs the program in a session of its own with no controlling terminal, stdin from /dev/null and
// both outputs captured through pipes. One deadline covers reading and exiting. A failure to start
// throws; running too long is a test failure and returns what was captured.
DetachedRun RunWithoutTerminal(const SessionOptions& options,
                               Duration timeout) {
  DetachedRun run;
  std::vector<std::string> argv_strings{options.program.string()};
  for (const auto& a : options.args) argv_strings.push_back(a);
  std::vector<std::string> env_strings = BuildEnvironment(options);
  std::vector<char*> argv = Pointers(argv_strings);
  std::vector<char*> envp = Pointers(env_strings);
  std::string dir = options.working_dir.string();

  int out_pipe[2];
  int err_pipe[2];
  int report[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(report, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2: " + ErrnoText(errno));
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (setsid() < 0) ChildFails(report[1], 6);
    ResetSignals();
    if (!dir.empty() && chdir(dir.c_str()) != 0) ChildFails(report[1], 1);
    Redirect(StdStream::DevNull(), 0, O_RDONLY, "", report[1], 2);
    // The copies on 1 and 2 lack the close-on-exec flag and survive exec, while the original pipe
    // ends close then.
    if (dup2(out_pipe[1], 1) < 0) ChildFails(report[1], 3);
    if (dup2(err_pipe[1], 2) < 0) ChildFails(report[1], 4);
    execve(argv[0], argv.data(), envp.data());
    ChildFails(report[1], 5);
  }
  int fork_error = errno;
  // The parent must drop its write ends, or the reads below would never see EOF.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(report[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(report[0]);
    throw std::runtime_error("fork: " + ErrnoText(fork_error));
  }
  std::optional<StartFailure> failure = ReadStartFailure(report[0]);
  close(report[0]);
  if (failure) {
    waitpid(pid, nullptr, 0);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error(
        std::string("cannot ") + StageName(failure->stage) + " for " +
        options.program.string() + ": " + ErrnoText(failure->error));
  }

  auto deadline = Clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_pipes = 2;
  while (open_pipes > 0 && Remaining(deadline) > 0) {
    // On a timeout or an interrupted call the loop condition checks the deadline again. Both pipes
    // are watched together, because a child filling one while the parent waited on the other would
    // block.
    if (poll(fds, 2, Remaining(deadline)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data also sets revents, and the read then returns 0 and closes that
      // side.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished pipe no longer wakes it.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (auto& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  pid_t r = 0;
  // A program can close its outputs and go on running, so its exit is waited for separately,
  // checked every 50 ms. If reading used up the whole deadline, r is still 0 and the child is
  // killed below.
  while (Remaining(deadline) > 0) {
    r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    pollfd none{-1, 0, 0};
    poll(&none, 0, static_cast<int>(kSlice.count()));
  }
  if (r != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the program run without a terminal did not exit in "
                  << timeout.count() << " ms; killed it\nstdout: " << run.out
                  << "\nstderr: " << run.err;
    run.status = ExitStatus{};
    return run;
  }
  run.status = FromWaitStatus(status);
  return run;
}

}  // namespace e2e
