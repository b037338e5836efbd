// Whole program runs on a scripted terminal: the exit status of every way
// out, and the console handed back at the end.
#include "program/entry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "services/files/posix_os.hpp"
#include "support/database_files.hpp"
#include "support/fake_terminal.hpp"
#include "support/faulty_os.hpp"
#include "support/run_test_util.hpp"
#include "support/temp_dir.hpp"

namespace program {
namespace {

// What the terminal output shows, without escape sequences and blanks.
std::string VisibleText(const std::string& output) {
  static const std::regex kSequence("\x1b\\[[0-9;?]*[A-Za-z]| ");
  return std::regex_replace(output, kSequence, "");
}

class ProgramRunTest : public test_support::InTempDir {};

TEST_F(ProgramRunTest, ExitStatusOfEveryWayOut) {
  test_support::Database db;
  db.AddAddress("SMITH");
  db.Write(dir_.path(), "B17");
  struct Case {
    const char* name;
    const char* keys;
    bool break_first;
    int status;
  } cases[] = {
      {"all done", "B17\r", false, 0},
      {"file empty", "NEW\r", false, 0},
      {"break while the prompt waits", "B1", false, 0},
      {"break before the first step", "", true, 0},
      {"error report", "NODIR/X\r", false, 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FakeTerminal terminal;
    terminal.Type(c.keys);
    if (c.break_first) terminal.RequestBreak();
    services::files::PosixOs os;
    EXPECT_EQ(RunProgram(terminal, os).exit_status, c.status);
    // The console is handed back: the cursor shown at the end.
    const std::string& out = terminal.output();
    EXPECT_NE(out.rfind("\x1b[?25h"), std::string::npos);
    if (c.break_first) {
      EXPECT_EQ(out.find("Billing"), std::string::npos);
    }
  }
}

TEST_F(ProgramRunTest, FailedReadShowsTheReportAndClosesEveryFile) {
  test_support::Database db;
  db.AddAddress("SMITH");
  db.Write(dir_.path(), "B17");
  const int fds_before = test_support::OpenDescriptorCount();
  test_support::FakeTerminal terminal;
  terminal.Type("B17\r");
  test_support::FaultyOs os;
  os.FailCall(services::files::OsCall::kPRead, 1, EIO);
  EXPECT_EQ(RunProgram(terminal, os).exit_status, 72);
  EXPECT_EQ(test_support::OpenDescriptorCount(), fds_before);
  // Blank cells that were blank already are not sent again: compare the
  // report's visible characters only.
  EXPECT_NE(VisibleText(terminal.output()).find("Error72atpgm-ctr:200"),
            std::string::npos);
}

}  // namespace
}  // namespace program
