// Everything the batch prints, from any thread: one line at a time, its
// names' control bytes escaped, and the progress line kept as the last
// line of the terminal: erased before a line that goes to the terminal,
// drawn again right after it, its text made anew at most once a tick.
// Knows nothing of what the lines say.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "batch/job/job.hpp"
#include "batch/run/batch.hpp"
#include "batch/util/thread_annotations.hpp"

namespace batch {

class Printer {
 public:
  // Draws the progress line when `progress`, of `total` codes.
  Printer(const Streams& streams, bool progress, int total)
      : streams_(streams), progress_(progress), total_(total) {}

  // One line on `stream`; the line feed is the printer's. On the terminal
  // the progress line is on, it goes above the progress line.
  void Line(std::FILE* stream, const std::string& text) EXCLUDES(mutex_);
  // One line on standard output.
  void Out(const std::string& text) { Line(streams_.out, text); }
  // One line on standard error, after the program's name.
  void Error(const std::string& text) {
    Line(streams_.err, "addrexport-batch: " + text);
  }

  // The progress line made anew and drawn, for a run begun at `start`.
  void Redraw(const Progress& progress,
              std::chrono::steady_clock::time_point start) EXCLUDES(mutex_);
  // The progress line gone for good, once the last code is done.
  void Erase() EXCLUDES(mutex_);

 private:
  // Whether a line on `stream` lands on the terminal of the progress line.
  bool OnTheTerminal(std::FILE* stream) const {
    return stream == streams_.err || streams_.out_on_err_terminal;
  }

  const Streams& streams_;
  const bool progress_;  // whether the progress line is drawn
  const int total_;
  Mutex mutex_;  // one line at a time on either stream
  // The progress line's text while it is on the terminal; empty when not.
  std::string shown_ GUARDED_BY(mutex_);
};

}  // namespace batch
