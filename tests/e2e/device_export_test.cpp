// Exports to a terminal that takes the data slowly, as a printer, a serial
// line or a terminal nobody reads for a while does: a pseudo-terminal as
// NAME.ASC, its master read with pauses, gets every byte of the export; a
// break signal while the program waits to write ends the run, keeping the
// bytes the terminal took.
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/dialogue_texts.hpp"
#include "e2e/run_checks.hpp"
#include "e2e/vterm_session.hpp"
#include "gtest/gtest.h"
#include "support/database_files.hpp"
#include "support/device_nodes.hpp"
#include "support/temp_dir.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using test_support::PseudoTerminal;

// Far more than a pseudo-terminal holds unread (some 17 KiB raw).
constexpr int kLines = 400;

// A database of kLines exported addresses; the export they give.
struct SlowDatabase {
  SlowDatabase() {
    for (int i = 1; i <= kLines; ++i) {
      char name[24];
      std::snprintf(name, sizeof name, "Customer %04d", i);
      db.AddAddress(name, "Slow Lane " + std::to_string(i));
      records.push_back(db.addresses.back());
    }
    expected = ExportOf(records);
  }
  test_support::Database db;
  std::vector<std::string> records;  // as exported, in key order
  std::string expected;
};

// Whether `pid` waits inside write(2) on a descriptor that is `device`.
bool WaitsToWrite(pid_t pid, const std::string& device) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream syscall_file(proc + "/syscall");
  long number = -1;
  std::string fd_hex;
  if (!(syscall_file >> number >> fd_hex) || number != SYS_write) return false;
  const std::string fd = std::to_string(std::stol(fd_hex, nullptr, 16));
  std::error_code failed;
  return fs::read_symlink(proc + "/fd/" + fd, failed).string() == device;
}

// The offset of the first byte where `got` leaves `wanted`, for a failure
// message that does not print two exports.
std::string FirstDifference(const std::string& got, const std::string& wanted) {
  const auto [g, w] =
      std::mismatch(got.begin(), got.end(), wanted.begin(), wanted.end());
  if (g == got.end() && w == wanted.end()) return "none";
  const auto at = static_cast<std::size_t>(g - got.begin());
  return "at byte " + std::to_string(at) + " of " + std::to_string(got.size()) +
         " (" + std::to_string(wanted.size()) + " wanted)";
}

class DeviceExportTest : public ::testing::Test {
 protected:
  // The database in dir_, and NAME.ASC a link to the terminal's slave.
  void SetUpExportTo(PseudoTerminal& terminal) {
    ASSERT_TRUE(terminal.MakeRaw());
    database_.db.Write(dir_.path(), "B17");
    fs::create_symlink(terminal.slave_path(), dir_ / "B17.ASC");
  }

  test_support::TempDir dir_;
  const SlowDatabase database_;
};

TEST_F(DeviceExportTest, TerminalReadSlowlyGetsEveryByteOfTheExport) {
  PseudoTerminal terminal;
  ASSERT_NO_FATAL_FAILURE(SetUpExportTo(terminal));
  std::atomic<bool> ended = false;
  std::string received;
  // Reads what is there, then lets a second pass, until the run has ended.
  std::thread reader([&] {
    const auto deadline =
        std::chrono::steady_clock::now() + Timeout(Duration(60000));
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      received += terminal.ReadAvailable();
      for (int slice = 0; slice < 20 && !ended; ++slice) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    received += terminal.ReadAvailable();
  });
  VtermSession session(ProgramIn(dir_.path()));
  const bool entered = EnterBillingCode(session, "b17");
  const ExitStatus status = session.WaitExit(Timeout(Duration(60000)));
  ended = true;
  reader.join();
  ASSERT_TRUE(entered);

  EXPECT_EQ(status, ExitStatus::Exited(0));
  EXPECT_TRUE(ShowsNoErrorReport(session));
  bool all_done = false;
  for (int row = 1; row <= session.rows(); ++row) {
    all_done |= session.Row(row).find(kAllDone) != std::string::npos;
  }
  EXPECT_TRUE(all_done) << session.Dump();
  EXPECT_TRUE(received == database_.expected)
      << "first difference " << FirstDifference(received, database_.expected);
  EXPECT_TRUE(fs::is_symlink(dir_ / "B17.ASC"));
  ExpectTerminalHandedBack(session);
}

TEST_F(DeviceExportTest, BreakSignalWhileAWriteWaitsEndsTheRunKeepingTheBytes) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      fs::remove(entry.path());
    }
    PseudoTerminal terminal;
    ASSERT_NO_FATAL_FAILURE(SetUpExportTo(terminal));
    VtermSession session(ProgramIn(dir_.path()));
    ASSERT_TRUE(EnterBillingCode(session, "b17"));
    // Nobody reads the terminal: once it holds all it can, the program
    // waits inside a write to it.
    ASSERT_TRUE(session.WaitFor(
        [&] { return WaitsToWrite(session.pid(), terminal.slave_path()); },
        "the program waiting to write the export", Timeout(Duration(20000))));
    // Keys typed meanwhile are the run's, not the shell's after it.
    const int keyboard = OpenTerminalOf(session.pid());
    ASSERT_GE(keyboard, 0) << "cannot open the program's terminal";
    ASSERT_TRUE(session.SendKeys("abc\r"));
    ASSERT_TRUE(session.SendSignal(signal_number));
    EXPECT_EQ(session.WaitExit(), ExitStatus::Exited(0));
    EXPECT_EQ(PendingInput(keyboard), "") << "the keys were left for the shell";
    close(keyboard);
    EXPECT_TRUE(ShowsNoClosingText(session));
    EXPECT_TRUE(ShowsNoErrorReport(session));
    ExpectTerminalHandedBack(session);
    // What the terminal took stays taken, up to the byte; the rest of the
    // export was never written.
    const std::string taken = terminal.ReadAvailable();
    EXPECT_GT(taken.size(), 0u);
    EXPECT_LT(taken.size(), database_.expected.size());
    EXPECT_TRUE(taken == database_.expected.substr(0, taken.size()))
        << "first difference "
        << FirstDifference(taken, database_.expected.substr(0, taken.size()));
  }
}

}  // namespace
}  // namespace e2e
