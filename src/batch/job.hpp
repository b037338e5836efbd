// The conversion of one billing code of a batch: NAME.KEY and NAME.ADD
// opened for reading only, the conversion the dialogue makes, each export
// gathered in a temporary file that replaces its target only when
// complete; and, for an audit, the totals, the ledger of every key and
// orphan, and the checksums. Safe to run for several codes at once, each on
// its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batch/codes.hpp"
#include "batch/formats.hpp"
#include "services/files/os.hpp"
#include "services/files/spool.hpp"

namespace batch {

struct JobSettings {
  bool force = false;      // an existing export may be replaced
  bool check = false;      // no export is written
  bool strict = false;     // records left out fail the code
  bool audit = false;      // the totals line
  bool ledger = false;     // the report's lines
  bool checksums = false;  // the SHA-256 of every input and output
  std::vector<Format> formats{Format::kAsc};
  bool bom = false;  // NAME.csv begins with a byte-order mark
  // Where the ledger's spools keep what does not fit in memory.
  services::files::HostPath spool_folder;
};

// Counters the progress line reads while the jobs run.
struct Progress {
  std::atomic<std::uint64_t> keys_walked{0};
  // The key records to walk of every code whose key count has been read.
  std::atomic<std::uint64_t> keys_known{0};
  std::atomic<int> codes_started{0};
  std::atomic<int> codes_done{0};
};

// One line of the manifest.
struct Checksum {
  std::string hex_digest;
  std::string name;  // the host path, as the batch reached it
};

struct CodeOutcome {
  int status = 0;        // 0, or the exit status (sysexits.h) it stands for
  bool stopped = false;  // abandoned at a stop request: nothing written
  // Lines for standard error, each after "addrexport-batch: ".
  std::vector<std::string> errors;
  // The line for standard output, for a code converted or checked.
  std::string summary;
  // The code's lines of the report, its summary object last.
  std::unique_ptr<services::files::Spool> ledger;
  // The inputs, then the outputs written, in that order.
  std::vector<Checksum> checksums;
};

// Converts `code`. Never throws: a failure is the outcome's status and
// message, and leaves every export as it was. Abandons the code, writing
// nothing, once `stop` is set.
CodeOutcome ConvertCode(services::files::Os& os, const Code& code,
                        const JobSettings& settings,
                        const std::atomic<bool>& stop, Progress& progress);

}  // namespace batch
