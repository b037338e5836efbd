// Starting whole conversions under the pseudo-terminal and the checks every
// ended run shares. Knows the dialogue's layout on 80 columns; nothing of
// the program's code.
#include "e2e/run_checks.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include "e2e/dialogue_texts.hpp"
#include "support/database_files.hpp"
#include "support/temp_dir.hpp"

namespace e2e {
namespace {

// The report row: "Error", the number text of N, " at pgm-ctr:", the
// number text of L; the row's remaining cells are blank.
const std::regex kReportRow("Error ([0-9]+)  at pgm-ctr: ([0-9]+) +");

// The row has to come untrimmed, because the pattern must match it from end to end and finishes in
// at least one blank.
bool IsReportRow(const std::string& row) {
  return std::regex_match(row, kReportRow);
}

// Every row of the screen, then every row that went off its top.
std::vector<std::string> AllRows(const VtermSession& session) {
  // Rows from the scrollback come first, then the visible ones from row 1 down. The callers only
  // search the list, so a text that has already scrolled away still counts as shown.
  std::vector<std::string> rows = session.scrollback();
  for (int r = 1; r <= session.rows(); ++r) rows.push_back(session.Row(r));
  return rows;
}

}  // namespace

SessionOptions ProgramIn(const std::filesystem::path& dir) {
  SessionOptions options;
  options.program = ADDREXPORT_BINARY;
  options.working_dir = dir;
  return options;
}

DetachedRun BatchIn(const std::filesystem::path& dir,
                    std::vector<std::string> args) {
  SessionOptions options;
  options.program = ADDREXPORT_BATCH_BINARY;
  options.working_dir = dir;
  options.args = std::move(args);
  return RunWithoutTerminal(options);
}

SessionOptions Wrapped(SessionOptions options,
                       const std::vector<std::string>& wrapper) {
  // The wrapper needs at least one word, since its first becomes the program to start. With
  // wrapper {"nice", "-n", "5"} and a program P taking "a", the result starts "nice" with the
  // arguments -n, 5, P, a.
  std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
  // Must run before options.program is overwritten below, or the wrapper would be told to start
  // itself.
  args.push_back(options.program.string());
  args.insert(args.end(), options.args.begin(), options.args.end());
  options.program = wrapper.front();
  options.args = args;
  return options;
}

::testing::AssertionResult EnterBillingCode(VtermSession& session,
                                            std::string_view entry) {
  ::testing::AssertionResult shown = session.WaitForCursor(14, 51, true);
  // Nothing is typed unless the cursor has reached the entry field, the same row 14, column 51
  // where FirstScreenWith expects the entry to appear.
  if (!shown) return shown;
  return session.SendKeys(std::string(entry) + "\r");
}

ExpectedScreen FirstScreenWith(std::string_view entry, int rows) {
  ExpectedScreen screen(rows, 80);
  for (size_t i = 0; i < kIntroLines.size(); ++i) {
    screen.Put(2 + static_cast<int>(i), 15, kIntroLines[i]);
  }
  screen.Put(12, 15, kBanner);
  screen.Put(14, 15, kPrompt);
  screen.Put(14, 51, entry);
  return screen;
}

::testing::AssertionResult ShowsErrorReport(const VtermSession& session,
                                            int number, int* location) {
  // Only the cursor's row is examined, so an earlier report further up cannot satisfy the check.
  const int row = session.Cursor().row;
  // Kept in a named string because the match holds iterators into it, and they are read until the
  // end of the function.
  const std::string text = session.Row(row);
  std::smatch match;
  if (!std::regex_match(text, match, kReportRow)) {
    return ::testing::AssertionFailure()
           << "no error report on the cursor row " << row << "\n"
           << session.Dump();
  }
  if (std::stoi(match[1].str()) != number) {
    return ::testing::AssertionFailure()
           << "the report shows error " << match[1].str() << ", expected "
           << number << "\n"
           << session.Dump();
  }
  // Row 1 has nothing above it, so a report there fails too; testing it first also avoids asking
  // for row 0.
  if (row == 1 || !session.RowTrimmed(row - 1).empty()) {
    return ::testing::AssertionFailure()
           << "the row above the report is not empty\n"
           << session.Dump();
  }
  // The cursor stands right after the report's last blank: no NewLine
  // follows it.
  const auto length =
      static_cast<int>(5 + match[1].length() + 2 + 12 + match[2].length() + 2);
  // Each number is printed with a blank on either side, hence the two 2s. For error 53 at location
  // 100 the length is 5 + 4 + 12 + 5 = 26, which puts the cursor in column 27.
  if (session.Cursor().col != length + 1) {
    return ::testing::AssertionFailure()
           << "the cursor is not right after the report\n"
           << session.Dump();
  }
  // Written only when every check has passed; a caller with no interest in the location passes
  // null.
  if (location != nullptr) *location = std::stoi(match[2].str());
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ShowsNoClosingText(const VtermSession& session) {
  for (const std::string& row : AllRows(session)) {
    for (std::string_view text : {kAllDone, kFileEmpty}) {
      if (row.find(text) != std::string::npos) {
        return ::testing::AssertionFailure() << "\"" << text << "\" is shown\n"
                                             << session.Dump();
      }
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ShowsNoErrorReport(const VtermSession& session) {
  for (const std::string& row : AllRows(session)) {
    // With position 0, rfind can match only at the start of the row. This prefix test also catches
    // a report that is cut short or laid out differently from the pattern.
    if (IsReportRow(row) || row.rfind("Error ", 0) == 0) {
      return ::testing::AssertionFailure() << "an error report is shown\n"
                                           << session.Dump();
    }
  }
  return ::testing::AssertionSuccess();
}

void ExpectTerminalHandedBack(VtermSession& session) {
  EXPECT_TRUE(session.CursorVisible()) << "the cursor mark is hidden";
  std::optional<termios> after = session.Modes();
  // ASSERT leaves the function here, before the empty optional would be dereferenced; the EXPECT
  // checks let the later ones run.
  ASSERT_TRUE(after.has_value()) << "the terminal settings cannot be read";
  EXPECT_TRUE(SameModes(session.modes_before(), *after));
  // Both were read into zeroed structures, so every byte can be compared.
  termios before = session.modes_before();
  EXPECT_EQ(std::memcmp(&before, &*after, sizeof before), 0)
      << "the terminal settings differ in some byte";
  EXPECT_TRUE(session.PenHasDefaultColours())
      << "the default colours are not restored";
  EXPECT_FALSE(session.alt_screen_used());
  EXPECT_TRUE(session.WholeScreenScrolls()) << "a scrolling region is left set";
}

std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted to compare equal from run to
  // run. Subdirectories are listed by name but not entered.
  std::sort(names.begin(), names.end());
  return names;
}

// Takes regular files only, without descending. After a BackgroundRun in the same directory, its
// stdout.txt and stderr.txt are among them.
std::map<std::string, std::string> Contents(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[entry.path().filename().string()] =
          test_support::ReadFile(entry.path());
    }
  }
  return files;
}

// An empty line closes the export, so no records at all still give "\r\n".
std::string ExportOf(const std::vector<std::string>& records) {
  std::string bytes;
  for (const std::string& r : records) bytes += test_support::ExportLine(r);
  return bytes + "\r\n";
}

// Opening through /proc gives a new open file description, so O_NONBLOCK does not change the
// program's own standard input. O_NOCTTY keeps the terminal from becoming the test's controlling
// one. The caller closes the descriptor; -1 means the open failed.
int OpenTerminalOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/0";
  return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Takes the bytes out of the terminal's queue, so the program will not see them any more. The
// descriptor must be non-blocking, or the last read would wait for more input instead of ending
// the loop.
std::string PendingInput(int fd) {
  std::string got;
  char buffer[256];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

BackgroundRun::BackgroundRun(const std::filesystem::path& dir,
                             std::vector<std::string> words,
                             std::vector<std::string> environment)
    : out_(dir / "stdout.txt"), err_(dir / "stderr.txt") {
  // The pointers refer to the by-value parameters, which outlive the spawn call. The first word
  // must be a path, as posix_spawn does not search PATH.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // This is the child's whole environment; nothing is inherited from the test process.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Actions run in the order added, so the output files are opened after the directory change.
  // That calls for an absolute dir: a relative "t" would look for t/stdout.txt inside t.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(),
                  envp.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
}

BackgroundRun::~BackgroundRun() {
  // A recorded status means the child was already reaped and its pid may belong to another
  // process, so only an unfinished child is killed. The waitpid then keeps it from staying a
  // zombie.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void BackgroundRun::Signal(int signal_number) const {
  kill(pid_, signal_number);
}

ExitStatus BackgroundRun::Wait(Duration timeout) {
  // A child can be reaped only once, so later calls return the stored result.
  if (status_) return *status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int raw = 0;
  rusage usage{};
  // WNOHANG makes wait4 return 0 while the child runs, which leaves room for the deadline check;
  // wait4 also delivers the resource usage needed for the peak memory.
  while (wait4(pid_, &raw, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &raw, 0);
      ADD_FAILURE() << "the program did not end";
      // Storing a default status marks the child as reaped for later calls and the destructor. The
      // peak memory is not updated on this path.
      status_ = ExitStatus{};
      return *status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  status_ = WIFEXITED(raw) ? ExitStatus::Exited(WEXITSTATUS(raw))
                           : ExitStatus::Signalled(WTERMSIG(raw));
  // Linux reports ru_maxrss in KiB, so no conversion is needed.
  peak_rss_kib_ = usage.ru_maxrss;
  return *status_;
}

// Read afresh from the file on each call, so before Wait returns the text may be incomplete.
std::string BackgroundRun::out() const { return test_support::ReadFile(out_); }
std::string BackgroundRun::err() const { return test_support::ReadFile(err_); }

// The script sees just these two variables set by the test and starts the batch program as
// "$BATCH".
Script::Script(const std::filesystem::path& dir, const std::string& script)
    : BackgroundRun(dir, {"/bin/sh", "-c", script},
                    {"PATH=/usr/bin:/bin",
                     std::string("BATCH=") + ADDREXPORT_BATCH_BINARY}) {}

Ended RunScript(const std::filesystem::path& dir, const std::string& script) {
  Script run(dir, script);
  // Waiting comes before reading so that both files hold the shell's full output. After a timeout
  // the result carries the default status and whatever was written until then.
  const ExitStatus status = run.Wait(Timeout(Duration(60000)));
  return {status, run.out(), run.err()};
}

}  // namespace e2e
