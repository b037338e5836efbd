// The signals that stop a batch (SIGINT, SIGTERM, SIGHUP and every other
// catchable signal whose default ends the process, apart from those that
// report a fault of the program), taken synchronously: blocked in every
// thread and collected without waiting, so no handler runs in the middle
// of a job. The only batch file that touches signal dispositions.
#pragma once

namespace batch {

class StopSignals {
 public:
  // Blocks the stop signals in the calling thread, and so in every thread
  // it starts after this; ignores SIGPIPE, so that a closed standard
  // output is a write error instead of the end of the process, and
  // SIGXFSZ, so that a write past the file-size limit (ulimit -f) is a
  // write error (EFBIG) of the file concerned.
  StopSignals();
  // Puts back the signal mask and the dispositions of SIGPIPE and SIGXFSZ.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The stop signal that has arrived, taken from the pending ones, or 0.
  // Never waits.
  int Take();
};

}  // namespace batch
