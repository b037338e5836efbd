// Every OS call of a whole conversion made to fail in turn, for each kind
// of fault: the mapped error at the call being served, every file closed,
// the export a byte-exact prefix of the good one, the terminal handed back.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "converter/statements.hpp"
#include "program/entry.hpp"
#include "support/database_files.hpp"
#include "support/fake_terminal.hpp"
#include "support/faulty_os.hpp"
#include "support/temp_dir.hpp"

namespace program {
namespace {

using converter::Statement;
using services::files::OsCall;
using test_support::AddressRecord;
using test_support::KeyRecord;
using test_support::WriteFile;

// A whole file in one read: the sweep reads three files after each of
// thousands of runs.
std::string ReadWhole(const std::filesystem::path& path) {
  std::string bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[1 << 16];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
      bytes.append(buffer, got);
    }
    std::fclose(file);
  }
  return bytes;
}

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

// One OS call of the good run.
struct PlannedCall {
  OsCall kind;
  // The converter call it serves; none for the closes of CloseAllFiles.
  std::optional<Statement> statement;
  // False where a failure is no error: the name lookup goes on with the
  // name as given (the same host path here), and closes report nothing.
  bool reported = true;
  std::size_t write_bytes = 0;  // a write: the bytes it hands over
  // The export's bytes before this call; none while it is not yet created
  // or emptied (the create or the truncation itself included).
  std::optional<std::size_t> export_before;
  // Whether NAME.ADD exists before this call (it is created when missing).
  bool address_file_before = true;
};

PlannedCall Call(OsCall kind, std::optional<Statement> statement,
                 bool reported = true) {
  PlannedCall call;
  call.kind = kind;
  call.statement = statement;
  call.reported = reported;
  return call;
}

std::string Describe(std::size_t call_index, const PlannedCall& call) {
  std::string text = "call " + std::to_string(call_index + 1) + " (" +
                     test_support::OsCallName(call.kind);
  if (call.statement) {
    text += " for " + std::to_string(converter::At(*call.statement).value);
  }
  return text + ")";
}

// What a key record of the fixture is, and so what the walk does with it.
enum class KeyKind {
  kExported,       // live, a clean address record
  kExportedTwice,  // live, the record of an earlier exported key again
  kDeleted,        // "||||||" name, pointer to a clean record
  kLowPointer,     // pointer 2 or less
  kControlByte,    // live, the record holds a control byte
  kPastAddresses,  // live, pointer beyond the address file: zero bytes
};

// How the lookup of a file's name goes.
enum class Lookup {
  kExact,      // the upper-cased name is there
  kOtherCase,  // found by listing the folder: the name differs in case
  kMissing,    // not there at all: listed in vain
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

// Which converter call an OS call serves is known from a plan: the test's
// own account of the good run, built from what it put in the database (the
// calls each open makes, one positioned read per record, one write per item
// and line end, the closes). The plan must match the good run's call log
// kind for kind before anything is swept; a faulted run is the good run up
// to its failing call N, so call N serves the statement the plan names.
class FaultSweepTest : public ::testing::Test {
 protected:
  static constexpr int kKeyRecords = 320;  // key records 2..321
  static constexpr int kKeysPastEnd = 3;   // key count beyond the file

  void SetUp() override {
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    MakeDatabase();
    key_bytes_ = db_.KeyFileBytes();
    address_bytes_ = db_.AddressFileBytes();
    WriteFile(dir_ / FileName(".KEY"), key_bytes_);
    WriteFile(dir_ / FileName(".ADD"), address_bytes_);
  }
  void TearDown() override { std::filesystem::current_path(old_dir_); }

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
      const std::string key_name = kind == KeyKind::kDeleted
                                       ? "||||||" + std::string(name + 4)
                                       : std::string(name);
      db_.keys.push_back(KeyRecord(key_name, pointer));
      kinds_.push_back(kind);
      pointers_.push_back(pointer);
    }
    db_.key_count = static_cast<std::int16_t>(kKeyRecords + 1 + kKeysPastEnd);
  }

  // The calls of one open: the lookup of its one name component (an lstat,
  // and a listing of the folder when the exact name is not there), then
  // the open of the name as a path only. An existing file: the fstat of
  // that descriptor, the reopen through it, its close and, for the export,
  // the truncation of the reopened one. A missing file: the create and the
  // fstat of the new descriptor.
  void PlanOpen(Statement at, bool output, Lookup lookup) {
    Plan(Call(OsCall::kLStat, at));
    if (lookup != Lookup::kExact) Plan(Call(OsCall::kListDirectory, at));
    Plan(Call(OsCall::kOpen, at));
    if (lookup == Lookup::kMissing) {
      Plan(Call(OsCall::kCreate, at));
      if (output) {
        export_created_ = true;
      } else {
        address_file_made_ = true;
      }
      Plan(Call(OsCall::kFStat, at));
      return;
    }
    Plan(Call(OsCall::kFStat, at));
    Plan(Call(OsCall::kReopen, at));
    Plan(Call(OsCall::kClose, at));
    if (output) {
      Plan(Call(OsCall::kTruncate, at));
      export_created_ = true;
    }
  }

  void Plan(PlannedCall call) {
    if (export_created_) call.export_before = export_bytes_;
    call.address_file_before = address_file_made_;
    plan_.push_back(call);
  }

  void PlanWrite(Statement at, std::string_view bytes) {
    PlannedCall call = Call(OsCall::kWrite, at);
    call.write_bytes = bytes.size();
    Plan(call);
    good_export_.append(bytes);
    export_bytes_ += bytes.size();
  }

  // The good run, call by call, and the export it writes; without an
  // address file, every address record reads as zero bytes.
  void MakePlan(bool old_export, bool address_file = true) {
    plan_.clear();
    good_export_.clear();
    address_file_made_ = address_file;
    export_created_ = false;
    export_bytes_ = 0;
    exported_lines_ = 0;
    const Lookup found = lower_case_ ? Lookup::kOtherCase : Lookup::kExact;
    PlanOpen(Statement::kOpenKeyIndex, false, found);
    PlanOpen(Statement::kOpenAddressFile, false,
             address_file ? found : Lookup::kMissing);
    PlanOpen(Statement::kOpenExportFile, true,
             old_export ? found : Lookup::kMissing);
    Plan(Call(OsCall::kPRead, Statement::kReadHeaderRecord));
    constexpr Statement kLineWrites[] = {
        Statement::kWriteName,         Statement::kWriteBarAfterName,
        Statement::kWriteAddressLine1, Statement::kWriteBarAfterLine1,
        Statement::kWriteAddressLine2, Statement::kWriteBarAfterLine2,
        Statement::kWriteAddressLine3, Statement::kWriteBarAfterLine3,
        Statement::kWriteAddressLine4, Statement::kWriteBarAfterLine4,
    };
    constexpr std::size_t kFieldOffsets[] = {0, 28, 53, 78, 103, 128};
    for (int n = 0; n < kKeyRecords + kKeysPastEnd; ++n) {
      Plan(Call(OsCall::kPRead, Statement::kReadKeyRecord));
      if (n >= kKeyRecords) continue;  // past the end: pointer 0
      const KeyKind kind = kinds_[static_cast<std::size_t>(n)];
      if (kind == KeyKind::kDeleted || kind == KeyKind::kLowPointer) continue;
      Plan(Call(OsCall::kPRead, Statement::kReadAddressRecord));
      if (kind == KeyKind::kControlByte || kind == KeyKind::kPastAddresses ||
          !address_file) {
        continue;
      }
      const std::string& record = db_.addresses[static_cast<std::size_t>(
          pointers_[static_cast<std::size_t>(n)] - 1)];
      for (std::size_t f = 0; f < 5; ++f) {
        PlanWrite(
            kLineWrites[2 * f],
            std::string_view(record).substr(
                kFieldOffsets[f], kFieldOffsets[f + 1] - kFieldOffsets[f]));
        PlanWrite(kLineWrites[2 * f + 1], "|");
      }
      PlanWrite(Statement::kEndExportLine, "\r\n");
      ++exported_lines_;
    }
    // The final empty line: the empty item reaches no OS call.
    PlanWrite(Statement::kEndFinalLine, "\r\n");
    for (int i = 0; i < 3; ++i) Plan(Call(OsCall::kClose, std::nullopt, false));
  }

  // The good run: its calls are the plan's, and its export the plan's.
  void CheckGoodRun(const DatabaseFiles& files) {
    if (!files.address_bytes)
      std::filesystem::remove(dir_ / files.address_name);
    if (files.old_export)
      WriteFile(dir_ / files.export_name, *files.old_export);
    test_support::FaultyOs os;
    test_support::FakeTerminal terminal;
    terminal.Type("b17\r");
    ASSERT_EQ(RunProgram(terminal, os).exit_status, 0);
    ASSERT_EQ(ReadWhole(dir_ / files.export_name), good_export_);
    ASSERT_EQ(os.log().size(), plan_.size());
    for (std::size_t i = 0; i < plan_.size(); ++i) {
      ASSERT_EQ(os.log()[i], plan_[i].kind) << Describe(i, plan_[i]);
    }
  }

  test_support::TempDir dir_;
  std::filesystem::path old_dir_;
  test_support::Database db_;
  std::vector<KeyKind> kinds_;
  std::vector<std::int16_t> pointers_;
  std::string key_bytes_;
  std::string address_bytes_;

  std::vector<PlannedCall> plan_;
  std::string good_export_;
  bool lower_case_ = false;
  bool export_created_ = false;
  bool address_file_made_ = true;
  std::size_t export_bytes_ = 0;
  int exported_lines_ = 0;
};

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
  SweepRunner(const std::filesystem::path& dir, DatabaseFiles files)
      : dir_(dir),
        files_(std::move(files)),
        descriptors_(test_support::OpenDescriptorCount()) {}

  // Runs the whole program on `os` (faults armed) and checks the outcome.
  void Run(const std::string& label, test_support::FaultyOs& os,
           const Expected& expected, Tally& tally) {
    const std::filesystem::path export_path = dir_ / files_.export_name;
    const std::filesystem::path address_path = dir_ / files_.address_name;
    // Each run starts from the same folder, whatever the last one left.
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename() != files_.key_name) {
        left.push_back(entry.path());
      }
    }
    for (const std::filesystem::path& path : left) {
      std::filesystem::remove(path);
    }
    if (files_.address_bytes) WriteFile(address_path, *files_.address_bytes);
    if (files_.old_export) WriteFile(export_path, *files_.old_export);
    test_support::FakeTerminal terminal;
    terminal.Type("b17\r");
    const int status = RunProgram(terminal, os).exit_status;
    ++tally.runs;

    std::vector<std::string> problems;
    const auto problem = [&](const std::string& text) {
      problems.push_back(label + ": " + text);
    };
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
    const std::string actual = exists ? ReadWhole(export_path) : std::string();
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
    if (ReadWhole(dir_ / files_.key_name) != files_.key_bytes) {
      problem("the key index file changed");
    }
    const bool address_exists = std::filesystem::exists(address_path);
    if (address_exists != expected.address_file) {
      problem(address_exists ? "an address file was made" : "no address file");
    } else if (address_exists &&
               ReadWhole(address_path) != files_.address_bytes.value_or("")) {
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

// The export a faulted run must leave: what was there before the create
// or the truncation, or the good export's bytes handed over before the
// failing call, plus `extra` bytes of that call's own write.
std::optional<std::string> ExportAfterFault(
    const PlannedCall& call, const std::string& good_export,
    const std::optional<std::string>& old_export, std::size_t extra = 0) {
  if (!call.export_before) return old_export;
  return good_export.substr(0, *call.export_before + extra);
}

// The runs of one fault class at every planned call from `first` up to
// (not including) `end`.
void SweepClass(const FaultClass& fault, const std::vector<PlannedCall>& plan,
                std::size_t end, const std::string& good_export,
                const std::optional<std::string>& old_export,
                SweepRunner& runner, Tally& tally) {
  for (std::size_t i = 0; i < end; ++i) {
    const PlannedCall& call = plan[i];
    test_support::FaultyOs os;
    os.FailCall(static_cast<int>(i + 1), fault.host_errno);
    Expected expected;
    if (call.reported) {
      expected.status = fault.error_number;
      expected.at = call.statement;
      expected.export_file = ExportAfterFault(call, good_export, old_export);
      expected.address_file = call.address_file_before;
    } else {
      expected.export_file = good_export;
    }
    runner.Run(std::string(fault.name) + " at " + Describe(i, call), os,
               expected, tally);
  }
}

// The calls of the three opens, from the start of the run.
std::size_t OpeningCalls(const std::vector<PlannedCall>& plan) {
  std::size_t calls = 0;
  while (plan[calls].kind != OsCall::kPRead) ++calls;
  return calls;
}

class FaultClassSweep : public FaultSweepTest,
                        public ::testing::WithParamInterface<FaultClass> {
 protected:
  // Sweeps the calls of the three opens, with an export file from an
  // earlier run in place, for this test's fault class.
  void SweepOpeningCalls(const char* situation) {
    const FaultClass& fault = GetParam();
    const std::string old_export = "AN EARLIER EXPORT\r\n\r\n";
    MakePlan(/*old_export=*/true);
    const DatabaseFiles files = Files(true, old_export);
    ASSERT_NO_FATAL_FAILURE(CheckGoodRun(files));
    const std::size_t opening_calls = OpeningCalls(plan_);
    SweepRunner runner(dir_.path(), files);
    Tally tally;
    SweepClass(fault, plan_, opening_calls, good_export_, old_export, runner,
               tally);
    std::printf("%s %s: %zu opening calls swept\n", fault.name, situation,
                opening_calls);
    ReportProblems(fault.name, tally);
  }
};

TEST_P(FaultClassSweep, EveryCallFailsInTurnAndNothingIsLost) {
  const FaultClass& fault = GetParam();
  MakePlan(/*old_export=*/false);
  ASSERT_GT(exported_lines_, 20);
  ASSERT_EQ(good_export_.size(),
            135u * static_cast<std::size_t>(exported_lines_) + 2);
  const DatabaseFiles files = Files(true, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(CheckGoodRun(files));
  SweepRunner runner(dir_.path(), files);
  Tally tally;
  SweepClass(fault, plan_, plan_.size(), good_export_, std::nullopt, runner,
             tally);
  std::printf("%s: %zu calls swept\n", fault.name, plan_.size());
  ReportProblems(fault.name, tally);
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
  const FaultClass& fault = GetParam();
  MakePlan(/*old_export=*/false, /*address_file=*/false);
  const DatabaseFiles files = Files(false, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(CheckGoodRun(files));
  ASSERT_EQ(good_export_, "\r\n");
  SweepRunner runner(dir_.path(), files);
  Tally tally;
  SweepClass(fault, plan_, plan_.size(), good_export_, std::nullopt, runner,
             tally);
  std::printf("%s without an address file: %zu calls swept\n", fault.name,
              plan_.size());
  ReportProblems(fault.name, tally);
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
  MakePlan(/*old_export=*/false);
  const DatabaseFiles files = Files(true, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(CheckGoodRun(files));
  SweepRunner runner(dir_.path(), files);
  Tally tally;
  int writes = 0;
  for (std::size_t i = 0; i < plan_.size(); ++i) {
    const PlannedCall& call = plan_[i];
    if (call.kind != OsCall::kWrite) continue;
    ++writes;
    const std::size_t taken = call.write_bytes / 2;
    for (const bool then_full : {false, true}) {
      test_support::FaultyOs os;
      os.ShortenWrite(writes, taken);
      if (then_full) os.FailCall(OsCall::kWrite, writes + 1, ENOSPC);
      Expected expected;
      if (taken == 0 || then_full) {
        expected.status = kDiskFull;
        expected.at = call.statement;
        expected.export_file = ExportAfterFault(call, good_export_, {}, taken);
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
