// How far the jobs run ahead of the output, the window on its own: the
// first code not yet emitted always begins, a code past the window waits
// until the window reaches it, and a pool of jobs stays within it.
#include "batch/run/run_ahead.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace batch {
namespace {

TEST(RunAheadTest, ACodePastTheWindowWaitsUntilTheWindowReachesIt) {
  RunAhead window(3);
  // Codes 0 to 2 are within the window: they begin at once.
  for (std::size_t i = 0; i < 3; ++i) window.WaitForTurn(i);
  std::atomic<bool> began{false};
  std::thread late([&] {
    window.WaitForTurn(4);
    began = true;
  });
  window.Emitted();  // code 0 out: code 3 may begin, 4 not yet
  window.WaitForTurn(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(began);
  window.Emitted();  // code 1 out: code 4 may begin
  late.join();
  EXPECT_TRUE(began);
}

// A pool as the batch runs one: jobs take the codes from one counter, wait
// for their turn, and emit every finished code in order; each code, when it
// begins, must lie within the window of the codes emitted. Ends for every
// number of jobs, more jobs than the window is wide among them.
TEST(RunAheadTest, APoolOfJobsStaysWithinTheWindowAndEnds) {
  constexpr std::size_t kCodes = 3000;
  for (const std::size_t width : {1u, 2u, 8u}) {
    for (const int jobs : {1, 2, 4, 12}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", " +
                   std::to_string(jobs) + " jobs");
      RunAhead window(width);
      std::atomic<std::size_t> next{0};
      std::mutex mutex;
      std::vector<bool> finished(kCodes, false);
      std::size_t emitted = 0;
      std::atomic<int> outside{0};
      std::vector<std::thread> pool;
      for (int j = 0; j < jobs; ++j) {
        pool.emplace_back([&] {
          for (;;) {
            const std::size_t i = next++;
            if (i >= kCodes) return;
            window.WaitForTurn(i);
            std::unique_lock<std::mutex> lock(mutex);
            if (i >= emitted + width) ++outside;
            finished[i] = true;
            while (emitted < kCodes && finished[emitted]) {
              ++emitted;
              lock.unlock();
              window.Emitted();
              lock.lock();
            }
          }
        });
      }
      for (std::thread& job : pool) job.join();
      EXPECT_EQ(emitted, kCodes);
      EXPECT_EQ(outside, 0);
    }
  }
}

}  // namespace
}  // namespace batch
