// How far the jobs may run ahead of the output. Records are emitted in
// the order of the codes, so every code finished after a slow one waits in
// memory until the slow one is out; a code may therefore begin only while
// it lies within `width` codes of the first code not yet emitted. At most
// `width` codes' records are then held at once (being converted or
// waiting), whatever the order in which the codes finish.
//
// The first code not yet emitted always lies within the window: a job that
// holds it never waits, so the output always moves on. A stop request
// needs no way in: the codes begun after it end at once, stopped, and are
// emitted in turn, which opens the window for the next.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "batch/util/thread_annotations.hpp"

namespace batch {

// The batch's width: how many codes per job may be begun or wait for their
// turn at once. A code done far ahead of the output only waits; and where
// the output is the slower part (a report read back, written and hashed on
// threads of its own), jobs that ran further ahead would take processors
// from it.
inline constexpr std::size_t kCodesAheadPerJob = 2;

class RunAhead {
 public:
  // `width` at least 1.
  explicit RunAhead(std::size_t width)
      : width_(width < 1 ? 1 : width), turns_(width_) {}

  // Waits until code `index` may begin.
  void WaitForTurn(std::size_t index) EXCLUDES(mutex_) {
    std::unique_lock<Mutex> lock(mutex_);
    turns_[index % width_].wait(
        lock, [&]() REQUIRES(mutex_) { return index < emitted_ + width_; });
  }

  // One more code emitted, in the order of the codes: the window moves on
  // by one, and the one code it lets in is woken, not every waiting job.
  void Emitted() EXCLUDES(mutex_) {
    std::size_t let_in = 0;
    {
      const MutexLock lock(mutex_);
      ++emitted_;
      let_in = emitted_ + width_ - 1;
    }
    turns_[let_in % width_].notify_all();
  }

 private:
  const std::size_t width_;
  Mutex mutex_;  // the count of codes emitted
  // Code i waits on turns_[i % width_], woken when the window reaches it.
  // With no more jobs than the window is wide, no two waiting codes share
  // one; codes that do are woken together and look again.
  std::vector<std::condition_variable_any> turns_;
  std::size_t emitted_ GUARDED_BY(mutex_) = 0;
};

}  // namespace batch
