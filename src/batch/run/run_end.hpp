// The end of the run, once every code's record is out: the output folders
// flushed, the leftovers, the end of the codes and the lines held for
// standard output, --strict's leftover check and the run's total, the
// sinks put in place, the closing lines, and the exit status.
#pragma once

#include "batch/job/codes.hpp"
#include "batch/run/batch.hpp"
#include "batch/run/options.hpp"
#include "batch/run/printer.hpp"
#include "batch/run/run_outcome.hpp"
#include "batch/run/run_sinks.hpp"
#include "batch/sinks/run_outputs.hpp"
#include "services/files/atomic_file.hpp"
#include "services/files/os.hpp"

namespace batch {

// What the end of the run is given.
struct RunEnd {
  const Options& options;
  const CodeList& codes;
  services::files::Os& os;
  services::files::FolderSyncs& folder_syncs;  // the exports' folders
  RunOutputs& outputs;
  RunSinks& sinks;
  Printer& printer;
  const Streams& streams;
};

// Ends the run that went as `run` (its stop signal and leftovers set) and
// returns its exit status (RunBatch).
int EndRun(const RunEnd& end, RunOutcome& run);

}  // namespace batch
