// What the end-to-end runs of a whole conversion share: starting the built
// program (also behind a wrapper such as strace or unshare), typing the
// billing code, and the checks every ended run must pass.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/vterm_session.hpp"
#include "gtest/gtest.h"

namespace e2e {

// The built program, run in `dir` on an 80x25 terminal.
SessionOptions ProgramIn(const std::filesystem::path& dir);

// The built addrexport-batch run in `dir` with `args`, from a script (no
// terminal), to its end.
DetachedRun BatchIn(const std::filesystem::path& dir,
                    std::vector<std::string> args);

// The same run started through a wrapper command: `wrapper` is the command
// and its arguments; the program's path goes last.
SessionOptions Wrapped(SessionOptions options,
                       const std::vector<std::string>& wrapper);

// Waits until the prompt waits for keys (cursor visible at row 14, column
// 51), then types `entry` and Enter.
::testing::AssertionResult EnterBillingCode(VtermSession& session,
                                            std::string_view entry);

// Rows 1 to 14 of an 80x25 screen once `entry` (UTF-8) has been typed at
// the prompt, on a screen of `rows` rows (more than 25 rows give room for
// what a run writes below the prompt before it scrolls).
ExpectedScreen FirstScreenWith(std::string_view entry, int rows = 25);

// The error report "Error N  at pgm-ctr: L " on the cursor row, with an
// empty row above it, as every file failure of the converter leaves it.
// Stores L in *location when given.
::testing::AssertionResult ShowsErrorReport(const VtermSession& session,
                                            int number,
                                            int* location = nullptr);

// Neither closing text (" ALL DONE ", "*** FILE EMPTY ***") nor an error
// report anywhere on the screen or in its scrollback.
::testing::AssertionResult ShowsNoClosingText(const VtermSession& session);
::testing::AssertionResult ShowsNoErrorReport(const VtermSession& session);

// The terminal as the program found it: the same settings (every field and
// every byte), the default colours, the cursor mark shown, no alternate
// screen, no scrolling region. Scrolls the emulator's screen: check the
// screen before.
void ExpectTerminalHandedBack(VtermSession& session);

// The program's terminal, opened from here by its /proc entry, so that
// what waits in its input can be read after the program has ended. -1 when
// it cannot be opened.
int OpenTerminalOf(pid_t pid);

// Whatever input waits on the terminal `fd`, read without waiting.
std::string PendingInput(int fd);

// The names in a folder, sorted.
std::vector<std::string> FilesIn(const std::filesystem::path& dir);
// Every regular file of a folder (symbolic links followed) with its bytes.
std::map<std::string, std::string> Contents(const std::filesystem::path& dir);

// The export a completed run writes for these exported address records,
// in this order: one line each, then the final empty line.
std::string ExportOf(const std::vector<std::string>& records);

// A program started in the background in `dir`, without a terminal: its
// standard input /dev/null, its output and error in dir/stdout.txt and
// dir/stderr.txt, `environment` ("NAME=value") its whole environment. For
// signalling it while it runs; killed when it goes, if it has not ended.
class BackgroundRun {
 public:
  BackgroundRun(const std::filesystem::path& dir,
                std::vector<std::string> words,
                std::vector<std::string> environment);
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  bool started() const { return pid_ > 0; }
  void Signal(int signal_number) const;
  // Its status, once it has ended; killed (a failure) after `timeout`.
  ExitStatus Wait(Duration timeout = Timeout(Duration(30000)));
  // The most memory it held, in KiB, as the kernel counts it; once waited.
  long peak_rss_kib() const { return peak_rss_kib_; }
  std::string out() const;
  std::string err() const;

 private:
  std::filesystem::path out_;
  std::filesystem::path err_;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  long peak_rss_kib_ = 0;
};

// A shell script run in the background in `dir`, with $BATCH the built
// addrexport-batch; `exec "$BATCH" ...` makes the batch the process that
// was started, so that it can be signalled.
class Script : public BackgroundRun {
 public:
  Script(const std::filesystem::path& dir, const std::string& script);
};

// The script run to its end.
struct Ended {
  ExitStatus status;
  std::string out;
  std::string err;
};
Ended RunScript(const std::filesystem::path& dir, const std::string& script);

}  // namespace e2e
