// A whole batch: the command line read, the codes converted by a pool of
// jobs, each code's record printed and written in the order of the codes,
// the progress line, a stop request, and the exit status. The signals
// themselves are the caller's (stop_signals).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "batch/job/codes.hpp"
#include "batch/run/options.hpp"
#include "services/files/os.hpp"

namespace batch {

// Where a batch prints, and what it asks of its surroundings.
struct Streams {
  std::FILE* out = stdout;  // one summary line per code; --help
  std::FILE* err = stderr;  // failures, usage, and the progress line
  bool err_is_terminal = false;
  // Whether standard output is the terminal standard error is: its lines
  // then go above the progress line, which is drawn again after each.
  bool out_on_err_terminal = false;
  const char* term = nullptr;  // TERM, or null
  // The stop signal that has arrived (SIGINT, SIGTERM, SIGHUP, or any
  // other that stops the run), or 0.
  // Called from the thread that runs the batch, every few tens of
  // milliseconds; must not wait.
  std::function<int()> stop_signal = [] { return 0; };
};

// addrexport-batch from its command line (arguments[0] the program's
// name) to its exit status. An exception of the run's own thread (a
// failure of the program itself) is an internal error (70), once every
// output's temporary file has gone.
int Main(const std::vector<std::string>& arguments, services::files::Os& os,
         const Streams& streams);

// Runs the batch of `codes` and returns the exit status:
//   status                     when
//   128 + the signal's number  a stop signal arrived
//   the code's status          a code failed: the first in the order of
//                                the codes (ExitStatusOf)
//   EX_IOERR                   standard output could not be written
//   the error's status         a run-wide output failed (RunSinks)
//   0                          otherwise
int RunBatch(const Options& options, const CodeList& codes,
             services::files::Os& os, const Streams& streams);

}  // namespace batch
