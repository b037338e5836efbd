// The records emitted in the order of the codes, by whichever worker finds
// the next one ready.
#include "batch/run/ordered_output.hpp"

#include <mutex>
#include <utility>

#include "services/files/file_error.hpp"

namespace batch {

// Workers put finished records into slots, and whichever one gets emit_ drains the ready slots
// from next_ on, printing each and passing it to the sinks. state_ guards the slots and next_ and
// is held only briefly; emit_ guards outcome_ and is held through the slow output, so storing
// never waits for printing.
void OrderedOutput::Store(std::size_t index, CodeRecord record) {
  {
    const MutexLock lock(state_);
    records_[index] = std::make_unique<CodeRecord>(std::move(record));
  }
  EmitReady();
}

bool OrderedOutput::WaitAllDone(std::chrono::milliseconds wait) {
  std::unique_lock<Mutex> lock(state_);
  // The predicate's value is returned, so false means the wait ran out with codes still due; with
  // no codes it is true at once.
  return all_done_.wait_for(
      lock, wait, [this]() REQUIRES(state_) { return AllDoneLocked(); });
}

RunOutcome OrderedOutput::TakeOutcome() {
  const MutexLock lock(emit_);
  return std::move(outcome_);
}

void OrderedOutput::EmitReady() {
  for (;;) {
    // Another worker is at it, and will find this record too.
    if (!emit_.try_lock()) return;
    EmitWhileReady();
    emit_.unlock();
    // If next_ is 3 and record 3 is stored after the last look but before the unlock, its worker
    // fails try_lock and leaves; without this check nobody might emit it.
    const MutexLock lock(state_);
    if (!NextReadyLocked()) return;
  }
}

void OrderedOutput::EmitWhileReady() {
  for (;;) {
    std::unique_ptr<CodeRecord> record;
    {
      const MutexLock lock(state_);
      if (!NextReadyLocked()) return;
      record = std::move(records_[next_]);
    }
    Emit(*record);
    record.reset();  // gone before the window lets another code begin
    {
      const MutexLock lock(state_);
      // Advanced only after Emit, so all done means the last record has reached the sinks.
      ++next_;
      if (AllDoneLocked()) all_done_.notify_all();
    }
    window_.Emitted();
  }
}

void OrderedOutput::Emit(const CodeRecord& record) {
  if (const std::string line = ErrorLine(record); !line.empty()) {
    printer_.Error(line);
  }
  // Standard output stays as scripts read it: the hint goes to stderr.
  if (record.text) {
    if (const std::string line = HintLine(record.code.label, *record.text);
        !line.empty()) {
      printer_.Error(line);
    }
  }
  if (const std::string line = StdoutLine(record, audit_); !line.empty()) {
    if (held_ != nullptr) {
      HoldLine(line);
    } else {
      printer_.Out(line);
    }
  }
  AddToRunTotals(record, outcome_.totals);
  if (record.status == CodeStatus::kStopped) {
    sinks_.AddStopped(record);
    return;
  }
  if (const int status = ExitStatusOf(record); status != 0) {
    // Emission follows code order, so the first failure is the earliest code's, not the earliest
    // in time.
    if (outcome_.failed++ == 0) {
      outcome_.first_failure = status;
      outcome_.failed_first = record.code.label;
    }
    const bool strict = FailsStrict(record) && record.error &&
                        record.error->kind == ErrorKind::kStrict;
    if (strict) ++outcome_.failed_strict;
    if (outcome_.named_failures.size() < RunOutcome::kNamedAtTheEnd) {
      outcome_.named_failures.push_back(
          strict ? record.code.label +
                       ": fails --strict: " + StrictChecksFailed(record)
                 : ErrorLine(record));
    }
  }
  sinks_.Add(record);
}

void OrderedOutput::HoldLine(const std::string& line) {
  // A line the spool fails to take is printed directly, and the run goes on.
  try {
    held_->Append(line + "\n");
  } catch (const services::files::FileError&) {
    printer_.Out(line);
  }
}

}  // namespace batch
