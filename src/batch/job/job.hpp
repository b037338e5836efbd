// The conversion of one billing code of a batch: NAME.KEY and NAME.ADD
// opened for reading only, the conversion the dialogue makes, each export
// gathered in a temporary file that replaces its target only when
// complete; and, for an audit, the totals, the ledger of every key and
// orphan, and the checksums. Safe to run for several codes at once, each on
// its own thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "batch/exports/forms.hpp"
#include "batch/job/codes.hpp"
#include "batch/job/record.hpp"
#include "batch/job/settings.hpp"
#include "services/files/os.hpp"

namespace batch {

// Counters the progress line reads while the jobs run.
struct Progress {
  std::atomic<std::uint64_t> keys_walked{0};
  // The key records to walk of every code whose key count has been read.
  std::atomic<std::uint64_t> keys_known{0};
  std::atomic<int> codes_started{0};
  std::atomic<int> codes_done{0};
};

// Where the export of `code` in `format` goes: the export folder's entry
// that matches NAME.EXT ignoring case, as the dialogue finds NAME.ASC, or
// NAME.EXT as written. A folder that cannot be looked at raises FileError.
services::files::HostPath ExportTarget(services::files::Os& os,
                                       const Code& code, Format format);

// Converts `code` into its record. Never throws: what fails is the
// record's error, and no output is left cut. Ends early, putting nothing in
// place, once `stop` is set (the record's status is then kStopped).
CodeRecord ConvertCode(services::files::Os& os, const Code& code,
                       std::int64_t position, const JobSettings& settings,
                       const std::atomic<bool>& stop, Progress& progress);

}  // namespace batch
