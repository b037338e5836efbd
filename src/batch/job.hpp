// The conversion of one billing code of a batch: NAME.KEY and NAME.ADD
// opened for reading only, the conversion the dialogue makes, its export
// gathered in a temporary file that replaces NAME.ASC only when complete.
// Safe to run for several codes at once, each on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/codes.hpp"
#include "services/files/os.hpp"

namespace batch {

struct JobSettings {
  bool force = false;  // an existing NAME.ASC may be replaced
};

// Counters the progress line reads while the jobs run.
struct Progress {
  std::atomic<std::uint64_t> keys_walked{0};
  // The key records to walk of every code whose key count has been read.
  std::atomic<std::uint64_t> keys_known{0};
  std::atomic<int> codes_started{0};
  std::atomic<int> codes_done{0};
};

struct CodeOutcome {
  int status = 0;        // 0, or the exit status (sysexits.h) it stands for
  bool stopped = false;  // abandoned at a stop request: nothing written
  // Lines for standard error, each after "addrexport-batch: ".
  std::vector<std::string> errors;
  // The line for standard output, for a code converted.
  std::string summary;
  bool file_empty = false;  // the key count is below 2
  std::uint64_t keys_walked = 0;
  std::uint64_t records_exported = 0;
  std::uint64_t export_bytes = 0;
};

// Converts `code`. Never throws: a failure is the outcome's status and
// message, and leaves NAME.ASC as it was. Abandons the code, writing
// nothing, once `stop` is set.
CodeOutcome ConvertCode(services::files::Os& os, const Code& code,
                        const JobSettings& settings,
                        const std::atomic<bool>& stop, Progress& progress);

}  // namespace batch
