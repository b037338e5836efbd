// The earlier report of --compare as the stream the comparison reads and
// seeks in: a regular file read where it is; a pipe, FIFO or device
// (standard input, another program's output) read as its bytes come, each
// copied on the way to a spool (services/files/spool: a file with no name)
// from which the comparison reads it again, code by code, once the first
// pass is through; never the whole report in memory. While the report is
// first read, a wait for a FIFO's writer or for more bytes looks for a stop
// signal every tick, and so does every piece of a file. Reaches the host
// only through Os.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include "batch/sinks/sinks.hpp"
#include "services/files/os.hpp"

namespace batch {

class OldReport {
 public:
  // Opens `path` without waiting (a FIFO with no writer yet is opened, and
  // waited for as it is read). Throws RunOutputRefusal: 66 for a report
  // that cannot be opened, or is a folder. `stop_signal` (the stop signal
  // arrived, or 0) is called, from this thread, until StopWatching.
  OldReport(services::files::Os& os, const std::string& path,
            const services::files::HostPath& spool_folder,
            std::function<int()> stop_signal);
  ~OldReport();
  OldReport(const OldReport&) = delete;
  OldReport& operator=(const OldReport&) = delete;

  // Seekable once read through to its end; reads on a failure as if the
  // report ended there, which `Interrupted` then tells.
  std::istream& stream();

  // Why the reading ended before the report did, if it did: a stop
  // signal (128 + its number, the run to end), a read that failed (66), a
  // spool that failed (its own status).
  std::optional<RunOutputRefusal> Interrupted() const;

  // From now on stop signals are the run's to look for, on its own
  // thread; no other thread may call `stop_signal`.
  void StopWatching();

 private:
  class Buffer;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::istream> stream_;
};

}  // namespace batch
