// A whole batch: the codes converted by a pool of jobs, what each gives
// printed in the order of the codes, the progress line, a stop request, and
// the exit status. The signals themselves are the caller's (stop_signals).
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>

#include "batch/codes.hpp"
#include "batch/options.hpp"
#include "services/files/os.hpp"

namespace batch {

struct BatchIo {
  std::FILE* out = stdout;  // one summary line per code
  std::FILE* err = stderr;  // failures, and the progress line
  bool progress = false;    // redraw the progress line on `err`
  // The stop signal that has arrived (SIGINT, SIGTERM, SIGHUP), or 0.
  // Called from the thread that runs the batch, every few tens of
  // milliseconds; must not wait.
  std::function<int()> stop_signal = [] { return 0; };
};

// Runs the batch and returns the exit status: 0 when every code was
// exported; else the status of the first failing code in the order of the
// codes; 128 + the signal's number after a stop signal; EX_IOERR when
// standard output could not be written.
int RunBatch(const Options& options, const CodeList& codes,
             services::files::Os& os, const BatchIo& io);

}  // namespace batch
