// How far the jobs run ahead of the output, in whole batches whose first
// code is held in its open: the other codes begin only as far as the
// window reaches, and a stop request or --fail-fast still ends the run,
// with one job as with several.
#include <gtest/gtest.h>
#include <signal.h>
#include <sysexits.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_run.hpp"
#include "batch/run/run_ahead.hpp"
#include "services/files/posix_os.hpp"
#include "support/database_files.hpp"
#include "support/run_test_util.hpp"

namespace batch {
namespace {

namespace fs = std::filesystem;
using services::files::HostPath;
using services::files::OsResult;

// The real files, with the first code's NAME.KEY held in its open until the
// test lets it go (and then opened, or failed with EIO); every code whose
// NAME.KEY is opened is noted as begun.
class FirstCodeHeld : public services::files::PosixOs {
 public:
  explicit FirstCodeHeld(std::string held) : held_(std::move(held)) {}

  OsResult<int> OpenPath(const HostPath& path) override {
    const std::string name = fs::path(path.str()).filename().string();
    if (name.size() > 4 && name.substr(name.size() - 4) == ".KEY") {
      std::unique_lock<std::mutex> lock(mutex_);
      begun_.insert(name);
      changed_.notify_all();
      if (name == held_) {
        changed_.wait(lock, [&] { return released_; });
        if (fail_) return {-1, EIO};
      }
    }
    return PosixOs::OpenPath(path);
  }

  // Waits until `count` codes have begun.
  void WaitForBegun(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return begun_.size() >= count; });
  }
  std::size_t begun() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return begun_.size();
  }
  // Lets the held code go on: its open made, or failed when `fail`.
  void Release(bool fail) {
    const std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    fail_ = fail;
    changed_.notify_all();
  }

 private:
  const std::string held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> begun_;
  bool released_ = false;
  bool fail_ = false;
};

class RunAheadBatchTest : public test_support::InTempDir {
 protected:
  static constexpr int kCodes = 60;

  RunAheadBatchTest() {
    fs::create_directory("in");
    fs::create_directory("out");
    for (int i = 0; i < kCodes; ++i) {
      test_support::Database db;
      db.AddAddress("SMITH JOHN", "12 HIGH STREET");
      db.AddAddress("JONES MARY", "3 LOW ROAD");
      db.Write("in", Name(i));
    }
  }
  static std::string Name(int i) {
    return (i < 10 ? "C0" : "C") + std::to_string(i);
  }
};

// While the first code is held, the other jobs begin the codes up to the
// window's end (four codes a job) and no further; then the run is ended,
// by a stop signal or by the held code failing with --fail-fast, and every
// code past the window is left unconverted.
TEST_F(RunAheadBatchTest, BehindAHeldCodeTheJobsStopAtTheWindow) {
  struct Case {
    int jobs;
    bool fail_fast;  // the held code fails; otherwise a stop signal comes
  } cases[] = {{1, false}, {1, true},  {2, false},
               {2, true},  {3, false}, {3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.jobs) + " jobs" +
                 (c.fail_fast ? ", --fail-fast" : ", a stop signal"));
    // A report of the case before is an earlier result: not replaced.
    fs::remove("REPORT");
    fs::remove_all("out");
    fs::create_directory("out");
    FirstCodeHeld os(Name(0) + ".KEY");
    // With one job nothing else begins; otherwise the window's width.
    const std::size_t reach =
        c.jobs == 1 ? 1 : kCodesAheadPerJob * static_cast<std::size_t>(c.jobs);
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> stop_seen{false};
    std::vector<std::string> words{"-q", "--report", "REPORT", "-j",
                                   std::to_string(c.jobs)};
    if (c.fail_fast) words.push_back("--fail-fast");
    for (const char* word : {"--all", "in", "-o", "out"}) words.push_back(word);
    Printed printed;
    std::thread run([&] {
      words.insert(words.begin(), "addrexport-batch");
      Capture out, err;
      Streams streams;
      streams.out = out.stream();
      streams.err = err.stream();
      streams.stop_signal = [&] {
        if (!stop_requested) return 0;
        stop_seen = true;
        return SIGINT;
      };
      printed.status = Main(words, os, streams);
      printed.out = out.Text();
      printed.err = err.Text();
    });
    os.WaitForBegun(reach);
    // Room for a job that would run past the window to do so.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(os.begun(), reach);
    if (!c.fail_fast) {
      stop_requested = true;
      while (!stop_seen)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    os.Release(c.fail_fast);
    run.join();
    EXPECT_EQ(printed.status, c.fail_fast ? EX_NOINPUT : 128 + SIGINT)
        << printed.err;
    EXPECT_EQ(os.begun(), reach);
    for (int i = static_cast<int>(reach); i < kCodes; ++i) {
      EXPECT_FALSE(fs::exists("out/" + Name(i) + ".ASC")) << Name(i);
    }
  }
}

// Many more codes than the window is wide, every one converted and printed
// in order, with one job as with several.
TEST_F(RunAheadBatchTest, EveryCodePastTheWindowIsConvertedInOrder) {
  for (const char* jobs : {"1", "2", "7"}) {
    SCOPED_TRACE(std::string(jobs) + " jobs");
    // A report of the case before is an earlier result: not replaced.
    fs::remove("REPORT");
    fs::remove_all("out");
    fs::create_directory("out");
    const Printed printed = RunBatchOf(
        {"-j", jobs, "--report", "REPORT", "--all", "in", "-o", "out"});
    ASSERT_EQ(printed.status, 0) << printed.err;
    std::size_t at = 0;
    for (int i = 0; i < kCodes; ++i) {
      at = printed.out.find("in/" + Name(i) + ": ", at);
      ASSERT_NE(at, std::string::npos) << Name(i);
      EXPECT_TRUE(fs::exists("out/" + Name(i) + ".ASC")) << Name(i);
    }
  }
}

}  // namespace
}  // namespace batch
