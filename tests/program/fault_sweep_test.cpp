// Every OS call of a whole conversion made to fail in turn, for each kind
// of fault: the mapped error at the statement the failing call served,
// every file closed, the export a byte-exact prefix of the good one, the
// database files unchanged, the terminal handed back.
//
// A faulted run is the good run up to its failing call, so what it must
// end with follows from what that call served in the good run, watched by
// ConversionSteps: the step of the converter and its statement, and the
// files as they stood then. No list of the calls an open, a read or a
// write makes appears here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "converter/statements.hpp"
#include "program/entry.hpp"
#include "support/conversion_steps.hpp"
#include "support/database_files.hpp"
#include "support/export_model.hpp"
#include "support/fake_terminal.hpp"
#include "support/faulty_os.hpp"
#include "support/run_test_util.hpp"
#include "support/temp_dir.hpp"

namespace program {
namespace {

using converter::Statement;
using services::files::OsCall;
using test_support::AddressRecord;
using test_support::ConversionSteps;
using test_support::Describe;
using test_support::IsOpen;
using test_support::kExportLineLength;
using test_support::kExportWriteItems;
using test_support::KeyRecord;
using test_support::kFinalLineLength;
using test_support::PhaseOf;
using test_support::ReadFile;
using test_support::ServedCall;
using test_support::Step;
using test_support::WriteFile;

// The fault classes and the error number each gives on a reported call.
struct FaultClass {
  const char* name;
  int host_errno;
  int error_number;
};
constexpr FaultClass kFaultClasses[] = {
    {"ENOSPC", ENOSPC, 61}, {"EIO", EIO, 72},       {"EACCES", EACCES, 75},
    {"EROFS", EROFS, 70},   {"EMFILE", EMFILE, 67},
};
constexpr int kDiskFull = 61;

// A failing sweep names its class.
void PrintTo(const FaultClass& fault, std::ostream* os) { *os << fault.name; }

// --- The database -----------------------------------------------------

// What a key record of the fixture is, and so what the walk does with it.
enum class KeyKind {
  kExported,       // live, a clean address record
  kExportedTwice,  // live, the record of an earlier exported key again
  kDeleted,        // "||||||" name, pointer to a clean record
  kLowPointer,     // pointer 2 or less
  kControlByte,    // live, the record holds a control byte
  kPastAddresses,  // live, pointer beyond the address file: zero bytes
};

// Where the database files stand and what they hold at the start of a run.
struct DatabaseFiles {
  std::string key_name;
  std::string key_bytes;
  std::string address_name;
  std::optional<std::string> address_bytes;  // none: no address file
  std::string export_name;
  std::optional<std::string> old_export;  // none: no export file
};

// The folder as every run of a sweep starts from it, whatever the last one
// left: the key index, and the address file and an old export when the
// situation has them.
void ResetFolder(const std::filesystem::path& dir, const DatabaseFiles& files) {
  std::vector<std::filesystem::path> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename() != files.key_name) left.push_back(entry.path());
  }
  for (const std::filesystem::path& path : left) std::filesystem::remove(path);
  if (files.address_bytes) {
    WriteFile(dir / files.address_name, *files.address_bytes);
  }
  if (files.old_export) WriteFile(dir / files.export_name, *files.old_export);
}

// A database of every kind of key in the fixture's fresh folder, and the
// good run of one situation (old export or none, address file or none,
// names in upper or lower case) call by call.
class FaultSweepTest : public test_support::InTempDir {
 protected:
  static constexpr int kKeyRecords = 320;  // key records 2..321
  static constexpr int kKeysPastEnd = 3;   // key count beyond the file

  void SetUp() override {
    MakeDatabase();
    key_bytes_ = db_.KeyFileBytes();
    address_bytes_ = db_.AddressFileBytes();
    WriteFile(dir_ / FileName(".KEY"), key_bytes_);
    WriteFile(dir_ / FileName(".ADD"), address_bytes_);
  }

  // The name of one of the billing code's files on the host.
  std::string FileName(std::string_view extension) const {
    std::string name = "B17" + std::string(extension);
    if (lower_case_) {
      for (char& c : name) c = static_cast<char>(std::tolower(c));
    }
    return name;
  }

  // The database files as the billing system left them in lower case: each
  // is found by listing the folder.
  void UseLowerCaseNames() {
    std::filesystem::remove(dir_ / FileName(".KEY"));
    std::filesystem::remove(dir_ / FileName(".ADD"));
    lower_case_ = true;
    WriteFile(dir_ / FileName(".KEY"), key_bytes_);
    WriteFile(dir_ / FileName(".ADD"), address_bytes_);
  }

  DatabaseFiles Files(bool address_file,
                      std::optional<std::string> old_export) const {
    return DatabaseFiles{FileName(".KEY"), key_bytes_, FileName(".ADD"),
                         address_file
                             ? std::optional<std::string>(address_bytes_)
                             : std::nullopt,
                         // A new export gets the upper-cased name.
                         old_export ? FileName(".ASC") : std::string("B17.ASC"),
                         std::move(old_export)};
  }

  // A fixed mix of every kind of key, with names and fields that carry
  // bytes 127..255 and bars.
  void MakeDatabase() {
    std::mt19937 engine(20240605);
    const auto random = [&engine] {
      return static_cast<std::size_t>(engine());
    };
    db_.addresses = {AddressRecord("NEVER READ 1"),
                     AddressRecord("NEVER READ 2")};
    std::vector<std::int16_t> exported;
    for (int i = 0; i < kKeyRecords; ++i) {
      // One key in sixteen exported, one exported again.
      constexpr KeyKind kMix[16] = {
          KeyKind::kExported,      KeyKind::kDeleted,
          KeyKind::kLowPointer,    KeyKind::kControlByte,
          KeyKind::kPastAddresses, KeyKind::kDeleted,
          KeyKind::kLowPointer,    KeyKind::kControlByte,
          KeyKind::kExportedTwice, KeyKind::kDeleted,
          KeyKind::kLowPointer,    KeyKind::kControlByte,
          KeyKind::kLowPointer,    KeyKind::kDeleted,
          KeyKind::kLowPointer,    KeyKind::kControlByte,
      };
      KeyKind kind = kMix[random() % 16];
      if (kind == KeyKind::kExportedTwice && exported.empty()) {
        kind = KeyKind::kExported;
      }
      char name[32];
      std::snprintf(name, sizeof name, "KEY %03d", i);
      std::int16_t pointer = 0;
      switch (kind) {
        case KeyKind::kExported:
        case KeyKind::kDeleted:
        case KeyKind::kControlByte: {
          char customer[32];
          std::snprintf(customer, sizeof customer, "CUSTOMER %03d \x8E\xE1|",
                        i);
          std::string record =
              AddressRecord(customer, "12 HIGH ST \x7F", "SPRINGFIELD",
                            "IL 62701", "\xB0\xB1\xB2 NOTE");
          if (kind == KeyKind::kControlByte) {
            record[random() % record.size()] = static_cast<char>(random() % 32);
          }
          db_.addresses.push_back(record);
          pointer = static_cast<std::int16_t>(db_.addresses.size());
          break;
        }
        case KeyKind::kExportedTwice:
          pointer = exported[random() % exported.size()];
          break;
        case KeyKind::kLowPointer: {
          constexpr std::int16_t kLow[] = {0, 1, 2, -1, -32768};
          pointer = kLow[random() % 5];
          break;
        }
        case KeyKind::kPastAddresses:
          pointer = 20000;
          break;
      }
      if (kind == KeyKind::kExported) exported.push_back(pointer);
      if (kind == KeyKind::kExported || kind == KeyKind::kExportedTwice) {
        ++exported_lines_;
      }
      const std::string key_name = kind == KeyKind::kDeleted
                                       ? "||||||" + std::string(name + 4)
                                       : std::string(name);
      db_.keys.push_back(KeyRecord(key_name, pointer));
    }
    db_.key_count = static_cast<std::int16_t>(kKeyRecords + 1 + kKeysPastEnd);
  }

  // The good run in the situation `files`, watched call by call: what each
  // call served, and the files as they stood before it. Fails when the run
  // does not give the export the database calls for, when a call serves no
  // step of the run, when the steps come out of order, or when a step that
  // must reach the host never does.
  void RecordGoodRun(const DatabaseFiles& files) {
    served_.clear();
    good_export_ = test_support::ModelExport(
        files.key_bytes, files.address_bytes.value_or(std::string()));
    ResetFolder(dir_.path(), files);
    test_support::FaultyOs os;
    test_support::FakeTerminal terminal;
    terminal.Type("b17\r");
    {
      const ConversionSteps watched(os, dir_.path(), "B17",
                                    good_export_.size());
      ASSERT_EQ(RunProgram(terminal, os).exit_status, 0);
      served_ = watched.calls();
    }
    ASSERT_EQ(ReadFile(dir_ / files.export_name), good_export_);
    ASSERT_EQ(served_.size(), os.log().size());

    std::set<Step> steps;
    std::set<Statement> writes;
    for (std::size_t i = 0; i < served_.size(); ++i) {
      const ServedCall& call = served_[i];
      SCOPED_TRACE(Describe(i, call));
      ASSERT_NE(call.step, Step::kUnplaced);
      if (i > 0) {
        ASSERT_GE(PhaseOf(call.step), PhaseOf(served_[i - 1].step));
      }
      steps.insert(call.step);
      if (call.step == Step::kWriteExport) writes.insert(*call.at);
      ASSERT_NO_FATAL_FAILURE(CheckFilesBefore(call, files));
    }
    EXPECT_EQ(steps.size(), 8u) << "a step of the run made no host call";
    // Every item of an export line, and the final line, reach the host.
    EXPECT_EQ(writes.size(),
              good_export_.size() > kFinalLineLength ? kExportWriteItems : 1)
        << "an export item that no write served";
    const ServedCall& last = served_.back();
    EXPECT_EQ(last.export_written + last.write_bytes, good_export_.size());
  }

  // The files as a call of the good run found them. The export: as it was
  // up to its open and all through it when there was one (the open empties
  // it last, so that an open that fails leaves it as it was); else none, or
  // the empty file the open made; from then on a prefix of the good export
  // as long as the bytes handed over. The address file: as it was up to its
  // open, there after it.
  void CheckFilesBefore(const ServedCall& call, const DatabaseFiles& files) {
    if (PhaseOf(call.step) < PhaseOf(Step::kOpenExportFile) ||
        (call.step == Step::kOpenExportFile && files.old_export)) {
      ASSERT_EQ(call.export_before, files.old_export);
    } else if (call.step == Step::kOpenExportFile) {
      ASSERT_TRUE(!call.export_before || call.export_before->empty())
          << *call.export_before;
    } else {
      ASSERT_EQ(call.export_before,
                good_export_.substr(0, call.export_written));
    }
    if (PhaseOf(call.step) < PhaseOf(Step::kOpenAddressFile)) {
      ASSERT_EQ(call.address_file_before, files.address_bytes.has_value());
    } else if (PhaseOf(call.step) > PhaseOf(Step::kOpenAddressFile)) {
      ASSERT_TRUE(call.address_file_before);
    }
  }

  // How many of the good run's calls the three opens make.
  std::size_t OpeningCalls() const {
    return static_cast<std::size_t>(std::count_if(
        served_.begin(), served_.end(),
        [](const ServedCall& call) { return IsOpen(call.step); }));
  }

  test_support::Database db_;
  int exported_lines_ = 0;
  std::string key_bytes_;
  std::string address_bytes_;
  bool lower_case_ = false;

  // The good run of the situation last recorded.
  std::vector<ServedCall> served_;
  std::string good_export_;
};

// --- One faulted run and its checks ---------------------------------------

// The text a terminal shows of `output`, without escape sequences, control
// bytes and blanks (blank cells that were blank already are not sent).
std::string VisibleText(std::string_view output) {
  std::string visible;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const auto byte = static_cast<unsigned char>(output[i]);
    if (byte == 0x1B) {
      if (i + 1 < output.size() && output[i + 1] == '[') {
        i += 2;
        while (i < output.size() && !(output[i] >= 0x40 && output[i] <= 0x7E)) {
          ++i;
        }
      } else {
        ++i;  // a two-byte sequence (ESC M)
      }
      continue;
    }
    if (byte > ' ') visible.push_back(output[i]);
  }
  return visible;
}

// The report row at the end of the visible text: "Error N at pgm-ctr: L".
struct Report {
  int number = 0;
  int location = 0;
};
std::optional<Report> FindReport(const std::string& visible, int* reports) {
  *reports = 0;
  for (std::size_t at = visible.find("Error"); at != std::string::npos;
       at = visible.find("Error", at + 1)) {
    ++*reports;
  }
  const std::size_t at = visible.rfind("Error");
  if (at == std::string::npos) return std::nullopt;
  Report report;
  char tail = 0;
  if (std::sscanf(visible.c_str() + at, "Error%datpgm-ctr:%d%c", &report.number,
                  &report.location, &tail) != 2) {
    return std::nullopt;
  }
  return report;
}

// The terminal is handed back: the cursor shown last, default colours
// after the last colour set, the scrolling region reset after the last one
// set.
std::string HandBackProblem(const std::string& out) {
  if (!out.ends_with("\x1b[?25h")) return "the cursor is not shown at the end";
  const std::size_t pen = out.rfind("\x1b[0;37;40m");
  if (pen != std::string::npos &&
      out.find("\x1b[0m", pen) == std::string::npos) {
    return "the colours are not reset";
  }
  const std::size_t region = out.rfind("\x1b[1;24r");
  if (region != std::string::npos &&
      out.find("\x1b[r", region) == std::string::npos) {
    return "the scrolling region is not reset";
  }
  return {};
}

std::size_t CommonPrefix(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// What one run must end with.
struct Expected {
  int status = 0;  // 0: the run completes with the good export
  std::optional<Statement> at;
  std::optional<std::string> export_file;  // none: no file
  // Whether NAME.ADD exists; when it was missing before, it is then empty.
  bool address_file = true;
  // How many calls, from the first, the run makes as the good run did: up
  // to the faulted one, which it makes too.
  std::size_t calls_as_good_run = 0;
};

// Tallies over the whole sweep.
struct Tally {
  int runs = 0;
  int reported = 0;
  int completed = 0;
  std::size_t bytes_lost = 0;
  std::vector<std::string> problems;
};

class SweepRunner {
 public:
  SweepRunner(const std::filesystem::path& dir, DatabaseFiles files,
              const std::vector<ServedCall>& good_run)
      : dir_(dir),
        files_(std::move(files)),
        good_run_(good_run),
        descriptors_(test_support::OpenDescriptorCount()) {}

  // Runs the whole program on `os` (faults armed) and checks the outcome.
  void Run(const std::string& label, test_support::FaultyOs& os,
           const Expected& expected, Tally& tally) {
    const std::filesystem::path export_path = dir_ / files_.export_name;
    const std::filesystem::path address_path = dir_ / files_.address_name;
    ResetFolder(dir_, files_);
    test_support::FakeTerminal terminal;
    terminal.Type("b17\r");
    const int status = RunProgram(terminal, os).exit_status;
    ++tally.runs;

    std::vector<std::string> problems;
    const auto problem = [&](const std::string& text) {
      problems.push_back(label + ": " + text);
    };
    for (std::size_t i = 0; i < expected.calls_as_good_run; ++i) {
      if (i >= os.log().size() || os.log()[i] != good_run_[i].kind) {
        problem("call " + std::to_string(i + 1) + " is not the good run's");
        break;
      }
    }
    if (status != expected.status) {
      problem("exit status " + std::to_string(status) + ", expected " +
              std::to_string(expected.status));
    }
    const std::string visible = VisibleText(terminal.output());
    int reports = 0;
    const std::optional<Report> report = FindReport(visible, &reports);
    const bool all_done = visible.find("ALLDONE") != std::string::npos;
    if (expected.status == 0) {
      ++tally.completed;
      if (reports != 0) problem("an error report on a run that completes");
      if (!all_done) problem("no completion message");
    } else {
      ++tally.reported;
      if (all_done) problem("the completion message after an error");
      if (reports != 1 || !report ||
          !visible.ends_with(std::to_string(report->location))) {
        problem("no single report row at the end");
      } else {
        if (report->number != expected.status) {
          problem("report shows error " + std::to_string(report->number));
        }
        const int want = static_cast<int>(converter::At(*expected.at).value);
        if (report->location != want) {
          problem("report at " + std::to_string(report->location) +
                  ", expected " + std::to_string(want));
        }
      }
    }
    if (const std::string hand_back = HandBackProblem(terminal.output());
        !hand_back.empty()) {
      problem(hand_back);
    }
    if (test_support::OpenDescriptorCount() != descriptors_) {
      problem("a descriptor left open");
    }

    const bool exists = std::filesystem::exists(export_path);
    const std::string actual = exists ? ReadFile(export_path) : std::string();
    if (expected.export_file) {
      if (!exists) {
        problem("no export file");
      } else if (actual != *expected.export_file) {
        problem("export of " + std::to_string(actual.size()) +
                " bytes, expected " +
                std::to_string(expected.export_file->size()));
      }
      tally.bytes_lost += expected.export_file->size() -
                          CommonPrefix(*expected.export_file, actual);
    } else if (exists) {
      problem("an export file was made");
    }
    if (ReadFile(dir_ / files_.key_name) != files_.key_bytes) {
      problem("the key index file changed");
    }
    const bool address_exists = std::filesystem::exists(address_path);
    if (address_exists != expected.address_file) {
      problem(address_exists ? "an address file was made" : "no address file");
    } else if (address_exists &&
               ReadFile(address_path) != files_.address_bytes.value_or("")) {
      problem("the address file changed");
    }
    const auto entries =
        std::distance(std::filesystem::directory_iterator(dir_),
                      std::filesystem::directory_iterator());
    if (entries != 1 + (address_exists ? 1 : 0) + (exists ? 1 : 0)) {
      std::string names;
      for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        names += " " + entry.path().filename().string();
      }
      problem("a stray file in the folder:" + names);
    }
    tally.problems.insert(tally.problems.end(), problems.begin(),
                          problems.end());
  }

 private:
  std::filesystem::path dir_;
  DatabaseFiles files_;
  const std::vector<ServedCall>& good_run_;
  int descriptors_;
};

void ReportProblems(const char* sweep, const Tally& tally) {
  constexpr std::size_t kShown = 20;
  for (std::size_t i = 0; i < tally.problems.size() && i < kShown; ++i) {
    ADD_FAILURE() << tally.problems[i];
  }
  if (tally.problems.size() > kShown) {
    ADD_FAILURE() << "and " << tally.problems.size() - kShown
                  << " problems more";
  }
  EXPECT_EQ(tally.bytes_lost, 0u);
  std::printf(
      "%s: %d runs (%d with an error report, %d completing), %zu bytes lost\n",
      sweep, tally.runs, tally.reported, tally.completed, tally.bytes_lost);
}

// The export a run faulted at `call` must leave: what the good run had
// there before the call (the old export or none up to its open, then a
// prefix of the good export), plus the first `taken` bytes of the call's
// own write.
std::optional<std::string> ExportAfterFault(const ServedCall& call,
                                            const std::string& good_export,
                                            std::size_t taken = 0) {
  if (taken == 0) return call.export_before;
  return good_export.substr(0, call.export_written + taken);
}

// The runs of one fault class at each of the good run's first `calls`
// calls in turn.
void SweepClass(const FaultClass& fault,
                const std::vector<ServedCall>& good_run, std::size_t calls,
                const std::string& good_export, SweepRunner& runner,
                Tally& tally) {
  for (std::size_t i = 0; i < calls; ++i) {
    const ServedCall& call = good_run[i];
    test_support::FaultyOs os;
    os.FailCall(static_cast<int>(i + 1), fault.host_errno);
    Expected expected;
    expected.calls_as_good_run = i + 1;
    if (call.at) {
      expected.status = fault.error_number;
      expected.at = call.at;
      expected.export_file = ExportAfterFault(call, good_export);
      expected.address_file = call.address_file_before;
    } else {
      expected.export_file = good_export;
    }
    runner.Run(std::string(fault.name) + " at " + Describe(i, call), os,
               expected, tally);
  }
}

class FaultClassSweep : public FaultSweepTest,
                        public ::testing::WithParamInterface<FaultClass> {
 protected:
  // Sweeps the calls of the three opens, with an export file from an
  // earlier run in place, for this test's fault class.
  void SweepOpeningCalls(const char* situation) {
    const FaultClass& fault = GetParam();
    const DatabaseFiles files = Files(true, "AN EARLIER EXPORT\r\n\r\n");
    ASSERT_NO_FATAL_FAILURE(RecordGoodRun(files));
    const std::size_t opening_calls = OpeningCalls();
    SweepRunner runner(dir_.path(), files, served_);
    Tally tally;
    SweepClass(fault, served_, opening_calls, good_export_, runner, tally);
    std::printf("%s %s: %zu opening calls swept\n", fault.name, situation,
                opening_calls);
    ReportProblems(fault.name, tally);
  }

  // Sweeps every call of the good run in the situation `files`.
  void SweepEveryCall(const DatabaseFiles& files, const char* situation) {
    const FaultClass& fault = GetParam();
    SweepRunner runner(dir_.path(), files, served_);
    Tally tally;
    SweepClass(fault, served_, served_.size(), good_export_, runner, tally);
    std::printf("%s%s: %zu calls swept\n", fault.name, situation,
                served_.size());
    ReportProblems(fault.name, tally);
  }
};

TEST_P(FaultClassSweep, EveryCallFailsInTurnAndNothingIsLost) {
  const DatabaseFiles files = Files(true, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(RecordGoodRun(files));
  ASSERT_GT(exported_lines_, 20);
  ASSERT_EQ(good_export_.size(),
            kExportLineLength * static_cast<std::size_t>(exported_lines_) +
                kFinalLineLength);
  SweepEveryCall(files, "");
}

// With an export file from an earlier run, a fault up to the export's
// truncation must leave it as it was. From the truncation on, the runs are
// those of the sweep without one, call for call.
TEST_P(FaultClassSweep, OpeningFaultsLeaveAnOldExportAsItWas) {
  SweepOpeningCalls("over an old export");
}

// Files named in lower case are found by listing the folder. A lookup the
// host refuses cannot tell whether the file is there under another case, so
// it is an error: going on with the name as given would make an empty key
// index beside the real one and end with "*** FILE EMPTY ***".
TEST_P(FaultClassSweep, OpeningFaultsWithNamesInLowerCase) {
  UseLowerCaseNames();
  SweepOpeningCalls("with names in lower case");
}

// Without NAME.ADD the open creates it empty: a fault up to that create
// leaves no address file, one after it an empty one, and every address
// record reads as zero bytes.
TEST_P(FaultClassSweep, EveryCallFailsInTurnWithoutAnAddressFile) {
  const DatabaseFiles files = Files(false, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(RecordGoodRun(files));
  ASSERT_EQ(good_export_, "\r\n");
  SweepEveryCall(files, " without an address file");
}

INSTANTIATE_TEST_SUITE_P(Classes, FaultClassSweep,
                         ::testing::ValuesIn(kFaultClasses),
                         [](const ::testing::TestParamInfo<FaultClass>& param) {
                           return std::string(param.param.name);
                         });

// Short writes, at every write: the rest is handed over again and the run
// completes; when the disk then has no room, 61 with the part taken kept. A
// write that takes nothing is the full disk at once.
TEST_F(FaultSweepTest, EveryWriteShortenedAndNothingIsLost) {
  const DatabaseFiles files = Files(true, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(RecordGoodRun(files));
  SweepRunner runner(dir_.path(), files, served_);
  Tally tally;
  int writes = 0;
  for (std::size_t i = 0; i < served_.size(); ++i) {
    const ServedCall& call = served_[i];
    if (call.kind != OsCall::kWrite) continue;
    ++writes;
    const std::size_t taken = call.write_bytes / 2;
    for (const bool then_full : {false, true}) {
      test_support::FaultyOs os;
      os.ShortenWrite(writes, taken);
      if (then_full) os.FailCall(OsCall::kWrite, writes + 1, ENOSPC);
      Expected expected;
      expected.calls_as_good_run = i + 1;
      if (taken == 0 || then_full) {
        expected.status = kDiskFull;
        expected.at = call.at;
        expected.export_file = ExportAfterFault(call, good_export_, taken);
      } else {
        expected.export_file = good_export_;
      }
      runner.Run(std::string(then_full ? "short write, then no space"
                                       : "short write") +
                     " at " + Describe(i, call),
                 os, expected, tally);
    }
  }
  std::printf("short writes: %d writes swept\n", writes);
  ReportProblems("short writes", tally);
}

}  // namespace
}  // namespace program
