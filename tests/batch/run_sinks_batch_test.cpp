// The run-wide outputs failing in whole batches: every host call of a run
// with all five outputs failed in turn. Whichever output fails, in
// whichever of its calls, the run ends the same way.
#include <gtest/gtest.h>
#include <sysexits.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch_run.hpp"
#include "support/database_files.hpp"
#include "support/faulty_os.hpp"
#include "support/run_test_util.hpp"
#include "support/temp_dir.hpp"

namespace batch {
namespace {

namespace fs = std::filesystem;
using services::files::OsCall;
using test_support::ReadFile;

// The run-wide outputs in the order they are put in place.
const char* const kOutputs[] = {"rep/r.jsonl", "rep/m.sha256", "rep/d.sqlite",
                                "rep/p.html"};

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class RunSinksBatchTest : public test_support::InTempDir {
 protected:
  // BASE in in/, its addresses named from `first` on: so many that the
  // report's lines and the database's rows of the code go to files while
  // the code is emitted.
  static void WriteCode(const char* base, int addresses, int first) {
    test_support::Database db;
    for (int k = 0; k < addresses; ++k) {
      db.AddAddress("CUSTOMER " + std::to_string(first + k), "1 HIGH STREET");
    }
    db.Write("in", base);
  }
};

// A run-wide output that fails, whichever it is and in whichever of its
// calls (begun, fed a code, put in place, its folder flushed), ends the
// run the same way: the output's status, one line that names what failed
// (and one more when codes were left unconverted), no temporary file and
// no descriptor left, and no output put in place after the one that
// failed; those put in place before it are whole.
TEST_F(RunSinksBatchTest, AnyOutputFailingAnywhereEndsTheRunTheSameWay) {
  fs::create_directory("in");
  fs::create_directory("out");
  fs::create_directory("rep");
  WriteCode("A01", 1500, 0);
  WriteCode("B02", 2, 0);
  WriteCode("C03", 2, 0);
  ASSERT_EQ(RunBatchOf({"-j", "1", "--report", "old.jsonl", "--all", "in", "-o",
                        "out"})
                .status,
            0);
  // Since the earlier run: every name of A01 changed, C03 left out (a
  // skipped name, its export a leftover).
  WriteCode("A01", 1500, 5000);
  const std::vector<std::string> words = {
      "-f",           "-j",          "1",
      "--all",        "in",          "-o",
      "out",          "--exclude",   "C03",
      "--report",     "rep/r.jsonl", "--manifest",
      "rep/m.sha256", "--database",  "rep/d.sqlite",
      "--html",       "rep/p.html",  "--compare",
      "old.jsonl"};
  int calls = 0;
  std::string notices;  // what every run prints on standard error
  std::vector<std::string> whole;
  {
    test_support::FaultyOs os;
    const Printed printed = RunBatchOf(os, words);
    ASSERT_EQ(printed.status, 0) << printed.err;
    calls = os.total();
    notices = printed.err;
    for (const char* output : kOutputs) whole.push_back(ReadFile(output));
  }
  std::set<std::string> failed_outputs;
  for (const int error : {EIO, ENOSPC}) {
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(std::string(strerrorname_np(error)) + ", call " +
                   std::to_string(nth));
      for (const char* output : kOutputs) fs::remove(output);
      const FaultedRun run = RunBatchFailing(words, nth, error);
      const Printed& printed = run.printed;
      SCOPED_TRACE(test_support::OsCallName(run.failed));
      EXPECT_EQ(run.descriptors_kept, 0);
      if (run.failed == OsCall::kRemove && printed.status == 0) {
        // A replaced export, under its temporary name, that could not go:
        // a leftover the next run removes.
        for (const std::string& name : test_support::HiddenFiles("out")) {
          fs::remove(fs::path("out") / name);
        }
      }
      for (const char* folder : {".", "in", "out", "rep"}) {
        EXPECT_EQ(test_support::HiddenFiles(folder), std::vector<std::string>{})
            << folder;
      }
      std::vector<std::string> told;
      for (const std::string& line : LinesOf(printed.err)) {
        if (notices.find(line + "\n") == std::string::npos) {
          told.push_back(line);
        }
      }
      if (printed.status == 0) {
        EXPECT_EQ(told, std::vector<std::string>{});
        continue;
      }
      ASSERT_FALSE(told.empty());
      // A code's failure, or its export folder's, is the code's: another
      // test's.
      if (told[0].starts_with("addrexport-batch: in") ||
          told[0].ends_with("may not be on the disk")) {
        continue;
      }
      // The earlier report is an input, judged before the first code: when
      // it cannot be read then (66), nothing is written; read again as the
      // codes come, it fails as a run-wide output does.
      if (told[0].starts_with("addrexport-batch: cannot read old.jsonl: ") &&
          printed.status == EX_NOINPUT) {
        for (const char* output : kOutputs) EXPECT_FALSE(fs::exists(output));
        continue;
      }
      EXPECT_TRUE(printed.status == EX_CANTCREAT || printed.status == EX_IOERR)
          << printed.status << ": " << printed.err;
      EXPECT_TRUE(told.size() == 1 ||
                  (told.size() == 2 &&
                   told[1] == "addrexport-batch: the run stopped: 1 of 2 "
                              "codes not converted"))
          << printed.err;
      bool placed = true;
      for (std::size_t i = 0; i < std::size(kOutputs); ++i) {
        SCOPED_TRACE(kOutputs[i]);
        if (told[0].find(kOutputs[i]) != std::string::npos) {
          failed_outputs.insert(kOutputs[i]);
        }
        const bool exists = fs::exists(kOutputs[i]);
        if (exists) {
          EXPECT_EQ(ReadFile(kOutputs[i]), whole[i]);
        }
        EXPECT_TRUE(placed || !exists);
        placed = exists;
      }
    }
  }
  // Each output failed in some of the calls.
  EXPECT_EQ(failed_outputs,
            std::set<std::string>(std::begin(kOutputs), std::end(kOutputs)));
}

}  // namespace
}  // namespace batch
