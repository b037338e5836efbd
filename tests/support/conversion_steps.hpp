// What each host call of one conversion served, told from outside the file
// table: the converter's step, the statement a failure of the call is
// reported at, and the files as they stood just before it. The file table
// is handed each call's statement and its Os is not; here it is found from
// the file a call concerns, what it does with it and how far the run has
// got, never from which calls one open, read or write makes or their order.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "converter/statements.hpp"
#include "support/faulty_os.hpp"

namespace test_support {

// The converter's steps that reach the host, in the order a run takes them;
// the reads and writes of the key walk interleave.
enum class Step {
  kOpenKeyIndex,
  kOpenAddressFile,
  kOpenExportFile,
  kReadKeyCount,       // record 1 of the key index
  kReadKeyRecord,      // records 2 up to the key count
  kReadAddressRecord,  // the record of a live key
  kWriteExport,        // an item of an export line, or the final line
  kCloseAll,           // the end sequence; a failed close is not reported
  kUnplaced,           // none of these: no statement can be told
};

const char* StepName(Step step);
// Where a step stands in the run: 0, 1 and 2 the opens of the key index,
// the address file and the export, 3 the key count, 4 the key walk's reads
// and writes, 5 the end sequence (and an unplaced call).
int PhaseOf(Step step);
bool IsOpen(Step step);

// An export line: the five fields at full width, each followed by a bar,
// then CR LF. The final empty line is its line end alone.
inline constexpr std::size_t kExportLineLength = 135;
inline constexpr std::size_t kFinalLineLength = 2;
// The items of an export line that reach the host, one write each, and
// the final line's line end.
inline constexpr std::size_t kExportWriteItems = 12;

// One host call of a conversion and what it served.
struct ServedCall {
  services::files::OsCall kind = services::files::OsCall::kOpen;
  Step step = Step::kUnplaced;
  std::optional<converter::Statement> at;  // none: a failure is no error
  std::size_t export_written = 0;  // export bytes handed over by earlier calls
  std::size_t write_bytes = 0;     // a write: the bytes it hands over
  // The export just before the call; none: no export file.
  std::optional<std::string> export_before;
  bool address_file_before = true;  // whether NAME.ADD stood there
};

// "call 12 (fstat, opening the export, 140)", for traces; `index` from 0.
std::string Describe(std::size_t index, const ServedCall& call);

// Watches what the calls of `os` serve while it runs one conversion of
// `billing_code` in `folder`, whose export comes to `export_size` bytes
// (which tells the final line's write from an export line's). Watches
// until it goes away; neither copied nor moved, as `os` calls back into it.
class ConversionSteps {
 public:
  ConversionSteps(FaultyOs& os, std::filesystem::path folder,
                  std::string billing_code, std::size_t export_size);
  ~ConversionSteps();
  ConversionSteps(const ConversionSteps&) = delete;
  ConversionSteps& operator=(const ConversionSteps&) = delete;

  // Every call so far, in order.
  const std::vector<ServedCall>& calls() const { return calls_; }

 private:
  enum class File { kKeyIndex, kAddressFile, kExport, kNone };

  void Watch(const CallArguments& call);
  Step StepOf(const CallArguments& call) const;
  static Step OpenStep(File file);
  File FileNamed(const std::filesystem::path& path) const;
  File FileBehind(int fd) const;
  File FirstFileNotHeld() const;

  FaultyOs& os_;
  std::filesystem::path folder_;
  std::string billing_code_;  // upper case
  std::size_t export_size_;
  int phase_reached_ = 0;  // the highest phase of a call so far
  std::size_t export_written_ = 0;
  std::vector<ServedCall> calls_;
};

}  // namespace test_support
