// The ordered output: each code's record printed and handed to the run's
// sinks in the order of the codes as soon as every code before it is done,
// so that nothing is interleaved and no output depends on the number of
// jobs; and the window of codes that may be begun ahead of it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/job/record.hpp"
#include "batch/run/printer.hpp"
#include "batch/run/run_ahead.hpp"
#include "batch/run/run_outcome.hpp"
#include "batch/run/run_sinks.hpp"
#include "batch/util/thread_annotations.hpp"
#include "services/files/spool.hpp"

namespace batch {

// What is done in the order of the codes: each code's lines printed, its
// record handed to every sink. Done by whichever worker finds the next
// code's record ready, one at a time, so that this serial part runs on the
// workers' own time instead of on a thread of its own that would compete
// with them for the processors.
class OrderedOutput {
 public:
  // `codes` records in all; at most `window` codes begun or waiting at
  // once (RunAhead). A failing sink stops the run through `sinks`.
  OrderedOutput(std::size_t codes, std::size_t window, bool audit,
                Printer& printer, RunSinks& sinks)
      : audit_(audit),
        printer_(printer),
        sinks_(sinks),
        window_(window),
        records_(codes) {}

  // Waits until code `index` is within the window of the codes held.
  void WaitForTurn(std::size_t index) { window_.WaitForTurn(index); }

  // Keeps the record of code `index`, then does what is ready.
  void Store(std::size_t index, CodeRecord record) EXCLUDES(state_, emit_);

  // Whether every code's record has been dealt with, waiting at most
  // `wait` for it.
  bool WaitAllDone(std::chrono::milliseconds wait) EXCLUDES(state_);

  // Where the codes' standard output lines go instead, when they are held;
  // set before the workers start.
  void HoldStdoutIn(services::files::Spool* held) { held_ = held; }

  // How the codes went, once every worker has ended.
  RunOutcome TakeOutcome() EXCLUDES(emit_);

 private:
  bool AllDoneLocked() const REQUIRES(state_) {
    return next_ == records_.size();
  }
  bool NextReadyLocked() const REQUIRES(state_) {
    return !AllDoneLocked() && records_[next_] != nullptr;
  }

  // Emits every record that is next in turn, while no other worker does;
  // looks once more after letting go, for a record kept in between.
  void EmitReady() EXCLUDES(state_, emit_);
  // One record after the other, each taken out under state_ and emitted
  // without it.
  void EmitWhileReady() REQUIRES(emit_) EXCLUDES(state_);
  void Emit(const CodeRecord& record) REQUIRES(emit_);
  void HoldLine(const std::string& line) REQUIRES(emit_);

  const bool audit_;
  Printer& printer_;
  RunSinks& sinks_;
  RunAhead window_;
  Mutex state_;  // the records kept and the next one due
  std::condition_variable_any all_done_;
  // One slot a code, empty but while its record waits for its turn: only
  // the few codes of the window hold a record at once, so a slot costs a
  // pointer, not a record.
  std::vector<std::unique_ptr<CodeRecord>> records_ GUARDED_BY(state_);
  std::size_t next_ GUARDED_BY(state_) = 0;
  Mutex emit_;  // one emitter at a time
  RunOutcome outcome_ GUARDED_BY(emit_);
  services::files::Spool* held_ = nullptr;  // set before the workers start
};

}  // namespace batch
