// The run's sinks as the run feeds them, and the one place where a sink's
// failure becomes the run's: its message on standard error, the run's
// sink error, the stop of the codes not yet begun. After the first failure
// no sink takes anything more, and none is put in place.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/audit/run_total.hpp"
#include "batch/job/code_error.hpp"
#include "batch/job/codes.hpp"
#include "batch/job/record.hpp"
#include "batch/run/outputs.hpp"
#include "batch/run/printer.hpp"
#include "batch/sinks/sinks.hpp"
#include "batch/util/thread_annotations.hpp"

namespace batch {

class RunSinks {
 public:
  // `sinks` in the order they take each event (RunOutputs::Make).
  RunSinks(std::vector<std::unique_ptr<RunSink>> sinks, Printer& printer,
           std::atomic<bool>& stop)
      : printer_(printer), stop_(stop), sinks_(std::move(sinks)) {}

  // Each hands its events to every sink in order, unless a sink failed
  // before; whether every sink took every one. The events of a run, in
  // this order (RunSink):
  bool AddSkipped(const std::vector<SkippedName>& names) EXCLUDES(mutex_);
  bool Add(const CodeRecord& record) EXCLUDES(mutex_);
  bool AddStopped(const CodeRecord& record) EXCLUDES(mutex_);
  bool AddLeftovers(const std::vector<Leftover>& leftovers) EXCLUDES(mutex_);
  bool EndCodes() EXCLUDES(mutex_);
  bool AddRunTotal(const RunTotals& totals) EXCLUDES(mutex_);
  bool AddVerdict(const RunVerdict& verdict) EXCLUDES(mutex_);
  // Puts the sinks in place, in order, until one fails.
  bool Commit() EXCLUDES(mutex_);

  // A failure of the run that no output may outlive (the run's totals not
  // adding up): told, and kept as the run's in place of any before.
  void Fail(const CodeError& error) EXCLUDES(mutex_);

  // The first failure, if any.
  std::optional<CodeError> failure() const EXCLUDES(mutex_);

 private:
  // `call` on every sink in order, unless a sink failed before; a
  // SinkError it raises is the run's failure.
  template <typename Call>
  bool Each(Call&& call) EXCLUDES(mutex_);
  void FailLocked(const CodeError& error) REQUIRES(mutex_);

  Printer& printer_;
  std::atomic<bool>& stop_;
  // The sinks are fed by one thread at a time: whichever worker emits the
  // codes, then the run's own thread once the workers have ended.
  mutable Mutex mutex_;
  std::vector<std::unique_ptr<RunSink>> sinks_ GUARDED_BY(mutex_);
  std::optional<CodeError> failure_ GUARDED_BY(mutex_);
};

}  // namespace batch
