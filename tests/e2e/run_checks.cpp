// Starting whole conversions under the pseudo-terminal and the checks every
// ended run shares. Knows the dialogue's layout on 80 columns; nothing of
// the program's code.
#include "e2e/run_checks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "e2e/dialogue_texts.hpp"
#include "support/database_files.hpp"
#include "support/temp_dir.hpp"

namespace e2e {
namespace {

// The report row: "Error", the number text of N, " at pgm-ctr:", the
// number text of L; the row's remaining cells are blank.
const std::regex kReportRow("Error ([0-9]+)  at pgm-ctr: ([0-9]+) +");

bool IsReportRow(const std::string& row) {
  return std::regex_match(row, kReportRow);
}

// Every row of the screen, then every row that went off its top.
std::vector<std::string> AllRows(const VtermSession& session) {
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

SessionOptions Wrapped(SessionOptions options,
                       const std::vector<std::string>& wrapper) {
  std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
  args.push_back(options.program.string());
  args.insert(args.end(), options.args.begin(), options.args.end());
  options.program = wrapper.front();
  options.args = args;
  return options;
}

::testing::AssertionResult EnterBillingCode(VtermSession& session,
                                            std::string_view entry) {
  ::testing::AssertionResult shown = session.WaitForCursor(14, 51, true);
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
  const int row = session.Cursor().row;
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
  if (row == 1 || !session.RowTrimmed(row - 1).empty()) {
    return ::testing::AssertionFailure()
           << "the row above the report is not empty\n"
           << session.Dump();
  }
  // The cursor stands right after the report's last blank: no NewLine
  // follows it.
  const auto length =
      static_cast<int>(5 + match[1].length() + 2 + 12 + match[2].length() + 2);
  if (session.Cursor().col != length + 1) {
    return ::testing::AssertionFailure()
           << "the cursor is not right after the report\n"
           << session.Dump();
  }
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
  std::sort(names.begin(), names.end());
  return names;
}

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

std::string ExportOf(const std::vector<std::string>& records) {
  std::string bytes;
  for (const std::string& r : records) bytes += test_support::ExportLine(r);
  return bytes + "\r\n";
}

int OpenTerminalOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/0";
  return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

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

}  // namespace e2e
