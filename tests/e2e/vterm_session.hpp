// Runs a program under a pseudo-terminal and reads its screen back through
// libvterm, for end-to-end tests. Knows nothing of the program it runs: the
// tests say what the screen must show.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace e2e {

using Duration = std::chrono::milliseconds;

// The bound of one wait: `base`, stretched under the sanitizers (and by the
// factor in ADDREXPORT_E2E_TIMEOUT_SCALE, when set).
Duration Timeout(Duration base = Duration(5000));

// A screen position, 1-based rows and columns as the console counts them.
struct CursorPos {
  int row = 1;
  int col = 1;
  bool operator==(const CursorPos&) const = default;
};
std::ostream& operator<<(std::ostream& out, const CursorPos& pos);

struct Colour {
  enum class Kind { kDefault, kIndexed, kRgb };
  Kind kind = Kind::kDefault;
  int index = 0;                              // palette index, for kIndexed
  std::uint8_t red = 0, green = 0, blue = 0;  // for kRgb
  bool operator==(const Colour&) const = default;
};
std::string Describe(const Colour& colour);

struct ScreenCell {
  std::string text;  // UTF-8; a blank for a cell never written
  Colour fg;
  Colour bg;
  bool bold = false;
  bool reverse = false;
  bool blink = false;
  int underline = 0;
};

// Light grey (palette colour 7, or an RGB grey of medium brightness) on
// black (palette colour 0 or RGB 0,0,0), both set explicitly, with no
// attribute that changes how they look.
bool IsLightGreyOnBlack(const ScreenCell& cell);

// The exit of a child process.
struct ExitStatus {
  enum class Kind { kExited, kSignalled, kTimedOut };
  Kind kind = Kind::kTimedOut;
  int value = 0;  // exit code for kExited, signal number for kSignalled

  static ExitStatus Exited(int code) { return {Kind::kExited, code}; }
  static ExitStatus Signalled(int signal) { return {Kind::kSignalled, signal}; }
  bool operator==(const ExitStatus&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

// Where one of the child's standard streams goes.
struct StdStream {
  enum class Kind { kTerminal, kDevNull, kFile };
  Kind kind = Kind::kTerminal;
  std::filesystem::path path;  // for kFile: read for stdin, truncated else

  static StdStream Terminal() { return {}; }
  static StdStream DevNull() { return {Kind::kDevNull, {}}; }
  static StdStream File(std::filesystem::path file) {
    return {Kind::kFile, std::move(file)};
  }
};

// How the terminal answers the child's cursor-position requests (ESC [ 6 n)
// and device-attributes requests (ESC [ c).
struct QueryAnswers {
  // False: libvterm answers every query itself, as a terminal that draws
  // every glyph one cell wide. True: libvterm's own answers are dropped and
  // the ones below go back instead.
  bool scripted = false;
  // Each position request is answered with the row the cursor stands on
  // and column 1 + glyph_width, as after a glyph of that width written
  // from column 1 (the child's width probe); none at all when 0.
  int glyph_width = 1;
  // Each attributes request is answered (ESC [ ? 1 ; 2 c) when set.
  bool fence = true;
  // How long after the request the answers go back; none: never.
  std::optional<Duration> delay = Duration(0);
};

struct SessionOptions {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program name
  int rows = 25;
  int cols = 80;
  std::filesystem::path working_dir;  // empty: the test's own
  // The child's whole environment. The sanitizers' option variables of the
  // test process are added when set there and not here.
  std::map<std::string, std::string> env = {{"TERM", "xterm-256color"},
                                            {"LANG", "C.UTF-8"},
                                            {"PATH", "/usr/bin:/bin"}};
  StdStream stdin_stream;
  StdStream stdout_stream;
  StdStream stderr_stream;
  QueryAnswers answers;
};

// The child's cursor and cursor visibility as the emulator saw them after
// each chunk of output it read (one chunk is usually one write).
struct Frame {
  CursorPos cursor;
  bool visible = false;
};

// One child on a fresh pseudo-terminal that is its controlling terminal,
// with a libvterm screen of the same size fed by all the child writes.
// Replies of the emulator to queries go back to the child. Not copyable;
// the child is killed when the session goes away.
class VtermSession {
 public:
  // Starts the child. Throws std::runtime_error when the pty cannot be
  // made or the program cannot be started.
  explicit VtermSession(SessionOptions options);
  ~VtermSession();
  VtermSession(const VtermSession&) = delete;
  VtermSession& operator=(const VtermSession&) = delete;

  // Types bytes: everything goes to the child as it stands.
  ::testing::AssertionResult SendKeys(std::string_view bytes);
  // kill(2) to the child; false once it has been reaped.
  bool SendSignal(int signal);
  // New window size for the pty (the kernel sends SIGWINCH) and for the
  // emulator.
  ::testing::AssertionResult Resize(int rows, int cols);
  // Closes the master side: the terminal goes away and the child gets
  // SIGHUP. The screen stays as it was last read.
  void HangUp();
  // Waits until the child is stopped (reading its output meanwhile) and
  // stores the signal that stopped it. Fails, printing the screen, when it
  // exits or the timeout passes first. What the child wrote just before it
  // stopped may not have been read yet: wait for what it shows.
  ::testing::AssertionResult WaitStopped(int* stop_signal = nullptr,
                                         Duration timeout = Timeout());
  // Changes the pty's settings from outside, as a shell does while the
  // child is stopped.
  ::testing::AssertionResult SetModes(const termios& modes);
  // Writes to the terminal as another program on it would (a shell while
  // the child is stopped): the bytes reach the screen, not the child.
  ::testing::AssertionResult WriteAsAnotherProgram(std::string_view bytes);

  // Reads the child's output until `done` holds. Fails, printing the whole
  // screen and `what`, when the timeout passes or when no more output can
  // come and `done` still fails.
  ::testing::AssertionResult WaitFor(const std::function<bool()>& done,
                                     std::string_view what,
                                     Duration timeout = Timeout());
  // Waits until `text` stands on `row` from `col` on.
  ::testing::AssertionResult WaitForText(int row, int col,
                                         std::string_view text,
                                         Duration timeout = Timeout());
  // Waits until the cursor stands at (row, col) with the given visibility.
  ::testing::AssertionResult WaitForCursor(int row, int col, bool visible,
                                           Duration timeout = Timeout());
  // Waits for the child's exit, then reads what is left of its output.
  // Kills it (SIGKILL) and adds a test failure showing the screen when it
  // has not exited in time. Later calls give the same status.
  ExitStatus WaitExit(Duration timeout = Timeout());

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  pid_t pid() const { return pid_; }

  // Row `row` as UTF-8, one character per column (a cell never written is a
  // blank), so its n-th character is column n.
  std::string Row(int row) const;
  // The same without trailing blanks.
  std::string RowTrimmed(int row) const;
  // `count` cells of `row` from column `col` on.
  std::string Text(int row, int col, int count) const;
  ScreenCell Cell(int row, int col) const;
  CursorPos Cursor() const { return cursor_; }
  bool CursorVisible() const { return cursor_visible_; }
  // Every row with its number, and the cursor.
  std::string Dump() const;

  // Every byte the child wrote to the terminal so far.
  const std::string& output() const { return output_; }
  const std::vector<Frame>& frames() const { return frames_; }
  // Rows pushed off the top of the whole screen, oldest first, trimmed.
  const std::vector<std::string>& scrollback() const { return scrollback_; }
  int bell_count() const { return bell_count_; }
  // Scripted answers asked for and not yet sent back (QueryAnswers).
  std::size_t answers_waiting() const { return due_answers_.size(); }
  bool alt_screen_used() const { return alt_screen_used_; }
  // Whether the emulator's pen is back to the terminal's default colours.
  bool PenHasDefaultColours() const;
  // Whether a line feed on the bottom row scrolls the whole screen, that is
  // no scrolling region is left set. Moves the emulator's cursor and scrolls
  // its screen, so call it last.
  bool WholeScreenScrolls();

  // The pty's settings when the child started.
  const termios& modes_before() const { return modes_before_; }
  // The pty's settings now; none after HangUp.
  std::optional<termios> Modes() const;

 private:
  // Reads what is there, waiting at most `wait`. False once the child's
  // side is closed and everything has been read.
  bool ReadOutput(Duration wait);
  void Feed(std::string_view bytes);
  // Feeds libvterm, answering each query in `bytes` by the script.
  void FeedAnswering(std::string_view bytes);
  bool WriteAll(std::string_view bytes, Duration timeout);
  void FlushReplies();
  // Sends the scripted answers whose time has come.
  void SendDueAnswers();
  // Collects the child's exit status when it has ended; once it has, lets
  // go of the terminal so that its remaining output can be read to the end.
  void Reap(bool block);
  std::string Failure(std::string_view what) const;

  int rows_;
  int cols_;
  int master_ = -1;
  // Held while the child runs, so that the terminal stays up while it has
  // no fd of its own on it (all its streams redirected, /dev/tty closed).
  int slave_ = -1;
  pid_t pid_ = -1;
  bool output_closed_ = false;
  std::optional<ExitStatus> exit_;
  termios modes_before_{};
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  CursorPos cursor_;
  bool cursor_visible_ = true;
  bool alt_screen_used_ = false;
  int bell_count_ = 0;
  std::string output_;
  std::string unfed_;    // read while writing, not yet given to libvterm
  std::string replies_;  // libvterm's answers, not yet sent to the child
  QueryAnswers answers_;
  struct DueAnswer {
    std::chrono::steady_clock::time_point due;
    std::string bytes;
  };
  std::vector<DueAnswer> due_answers_;  // scripted answers not yet sent
  std::vector<Frame> frames_;
  std::vector<std::string> scrollback_;

  friend struct VtermCallbacks;
};

// Compares two sets of terminal settings field by field, naming every
// field that differs.
::testing::AssertionResult SameModes(const termios& expected,
                                     const termios& actual);

// A screen as a test expects it, drawn by placing texts.
class ExpectedScreen {
 public:
  ExpectedScreen(int rows, int cols);
  // Writes `text` (UTF-8, one character per cell) from (row, col); past
  // the last column it goes on at column 1 of the next row. Returns the
  // position after its last character, wrapped the same way. Text below
  // the last row is dropped.
  CursorPos Put(int row, int col, std::string_view text);
  // Row `row` as VtermSession::Row gives it.
  std::string Row(int row) const;
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  int rows_;
  int cols_;
  std::vector<std::vector<std::string>> cells_;  // [row - 1][col - 1]
};

// Compares every row of the session's screen with `expected`, printing
// both screens on a difference.
::testing::AssertionResult ScreenMatches(const VtermSession& session,
                                         const ExpectedScreen& expected);

// Splits UTF-8 text into its characters.
std::vector<std::string> Characters(std::string_view text);

// What a run without any terminal gave.
struct DetachedRun {
  ExitStatus status;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the program in a new session with no controlling terminal: stdin
// from /dev/null, stdout and stderr captured. The size fields of `options`
// and its stream choices are not used.
DetachedRun RunWithoutTerminal(const SessionOptions& options,
                               Duration timeout = Timeout());

}  // namespace e2e
