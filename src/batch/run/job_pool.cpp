// The workers, and the run's own thread waiting for them.
#include "batch/run/job_pool.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "batch/job/job.hpp"
#include "batch/job/record.hpp"

namespace batch {
namespace {

constexpr std::chrono::milliseconds kTick{50};

// Starts the pool's workers, which take the codes in turn and store each
// record.
std::vector<std::thread> StartWorkers(const JobPool& pool,
                                      OrderedOutput& ordered,
                                      Progress& progress,
                                      std::atomic<std::size_t>& next) {
  std::vector<std::thread> workers;
  for (int j = 0; j < pool.jobs; ++j) {
    workers.emplace_back([&pool, &ordered, &progress, &next] {
      // Each worker: the next code not taken, until none is left, begun
      // once it is its turn.
      for (;;) {
        const std::size_t i = next++;
        if (i >= pool.codes.codes.size()) return;
        ordered.WaitForTurn(i);
        CodeRecord record = ConvertCode(pool.os, pool.codes.codes[i],
                                        static_cast<std::int64_t>(i) + 1,
                                        pool.settings, pool.stop, progress);
        if (pool.fail_fast && ExitStatusOf(record) != 0) pool.stop = true;
        ordered.Store(i, std::move(record));
      }
    });
  }
  return workers;
}

// Waits until every record is out, with a look for a stop signal and the
// progress line every tick. The stop signal that arrived, or 0.
int WaitForAll(OrderedOutput& ordered, const Streams& streams,
               std::atomic<bool>& stop, Printer& printer,
               const Progress& progress) {
  const auto start = std::chrono::steady_clock::now();
  int stop_signal = 0;
  // Drawn at once, then every tick.
  printer.Redraw(progress, start);
  while (!ordered.WaitAllDone(kTick)) {
    if (stop_signal == 0) {
      stop_signal = streams.stop_signal();
      if (stop_signal != 0) stop = true;
    }
    printer.Redraw(progress, start);
  }
  // A signal that came while the last codes were done, before a tick
  // looked for it, stops the run as well: once the signals are no longer
  // blocked it would end the process by its default instead.
  if (stop_signal == 0) {
    stop_signal = streams.stop_signal();
    if (stop_signal != 0) stop = true;
  }
  return stop_signal;
}

}  // namespace

int JobsFor(int asked, int codes) {
  const unsigned cores = std::thread::hardware_concurrency();
  const int default_jobs = cores == 0 ? 1 : static_cast<int>(cores);
  return std::max(1, std::min(asked > 0 ? asked : default_jobs, codes));
}

int ConvertAll(const JobPool& pool, OrderedOutput& ordered, Printer& printer,
               const Streams& streams) {
  std::atomic<std::size_t> next{0};
  Progress progress;
  std::vector<std::thread> workers =
      StartWorkers(pool, ordered, progress, next);
  const int stop_signal =
      WaitForAll(ordered, streams, pool.stop, printer, progress);
  for (std::thread& worker : workers) worker.join();
  printer.Erase();
  return stop_signal;
}

}  // namespace batch
