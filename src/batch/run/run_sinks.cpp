// Every event of the run to every sink in order, and a sink's failure as
// the run's.
#include "batch/run/run_sinks.hpp"

namespace batch {

// The lock is held over the whole loop, so one event reaches the sinks before another can start. A
// SinkError ends the loop at once: sinks before the failing one have taken the event, those after
// it never see it.
template <typename Call>
bool RunSinks::Each(Call&& call) {
  const MutexLock lock(mutex_);
  if (failure_) return false;
  try {
    for (const std::unique_ptr<RunSink>& sink : sinks_) call(*sink);
  } catch (const SinkError& e) {
    // mutex_ is already held here, so Fail, which locks it itself, cannot be called.
    FailLocked(e.error());
    return false;
  }
  return true;
}

bool RunSinks::AddSkipped(const std::vector<SkippedName>& names) {
  for (const SkippedName& name : names) {
    if (!Each([&](RunSink& sink) { sink.AddSkipped(name); })) return false;
  }
  return true;
}

bool RunSinks::Add(const CodeRecord& record) {
  return Each([&](RunSink& sink) { sink.Add(record); });
}

bool RunSinks::AddStopped(const CodeRecord& record) {
  return Each([&](RunSink& sink) { sink.AddStopped(record); });
}

// Each leftover is an event of its own under its own lock; an empty list returns true without
// looking at failure_.
bool RunSinks::AddLeftovers(const std::vector<Leftover>& leftovers) {
  for (const Leftover& leftover : leftovers) {
    if (!Each([&](RunSink& sink) {
          sink.AddLeftover(leftover.path, leftover.size);
        })) {
      return false;
    }
  }
  return true;
}

bool RunSinks::EndCodes() {
  return Each([](RunSink& sink) { sink.EndCodes(); });
}

bool RunSinks::AddRunTotal(const RunTotals& totals) {
  return Each([&](RunSink& sink) { sink.AddRunTotal(totals); });
}

bool RunSinks::AddVerdict(const RunVerdict& verdict) {
  return Each([&](RunSink& sink) { sink.AddVerdict(verdict); });
}

bool RunSinks::Commit() {
  return Each([](RunSink& sink) { sink.Commit(); });
}

void RunSinks::Fail(const CodeError& error) {
  const MutexLock lock(mutex_);
  FailLocked(error);
}

// Replaces an earlier failure, which only Fail can cause, since Each returns before its loop once
// one is set. The printer takes its own lock while mutex_ is held, so the order is always this one
// first.
void RunSinks::FailLocked(const CodeError& error) {
  failure_ = error;
  printer_.Error(error.message());
  stop_ = true;
}

// Returns a copy, which stays valid after the lock is released.
std::optional<CodeError> RunSinks::failure() const {
  const MutexLock lock(mutex_);
  return failure_;
}

}  // namespace batch
