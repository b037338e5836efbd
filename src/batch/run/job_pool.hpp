// The pool of jobs: workers that take the codes in turn, convert each and
// store its record in the ordered output, while the run's own thread waits
// for the last record, looks for a stop signal and redraws the progress
// line.
#pragma once

#include <atomic>

#include "batch/job/codes.hpp"
#include "batch/job/settings.hpp"
#include "batch/run/batch.hpp"
#include "batch/run/ordered_output.hpp"
#include "batch/run/printer.hpp"
#include "services/files/os.hpp"

namespace batch {

// How many jobs convert `codes` codes when `asked` (0: one per processor):
// at least one, never more than the codes.
int JobsFor(int asked, int codes);

// What the pool is given.
struct JobPool {
  services::files::Os& os;
  const CodeList& codes;
  const JobSettings& settings;
  int jobs = 1;
  bool fail_fast = false;  // the first failing code stops the others
  std::atomic<bool>& stop;
};

// Converts every code of `pool` with its jobs, each record through
// `ordered`; returns once every worker has ended, the progress line erased.
// The stop signal that arrived, or 0.
int ConvertAll(const JobPool& pool, OrderedOutput& ordered, Printer& printer,
               const Streams& streams);

}  // namespace batch
