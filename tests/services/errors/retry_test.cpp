// The retry of interrupted calls: what is called again, what comes back at
// once, and giving up with the interruption itself.
#include "services/errors/retry.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace services::errors {
namespace {

// What one call returns and the errno it leaves.
struct Step {
  long result;
  int error;
};

TEST(RetryInterrupted, CallsAgainOnlyWhileInterrupted) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // The interruption after which give_up() says yes; 0: the form that
    // never gives up.
    int give_up_at;
    long result;
    int error;
    std::size_t calls;
  };
  const Step kEintr{-1, EINTR};  // an interrupted call
  const Case cases[] = {
      {"done at once", {{3, 0}}, 0, 3, 0, 1},
      {"a result of zero is done", {{0, 0}}, 0, 0, 0, 1},
      {"a success is done whatever errno says", {{5, EINTR}}, 0, 5, EINTR, 1},
      {"another failure at once", {{-1, EIO}, {1, 0}}, 0, -1, EIO, 1},
      {"interrupted twice, then done", {kEintr, kEintr, {7, 0}}, 0, 7, 0, 3},
      {"interrupted, then failed", {kEintr, {-1, ENOSPC}}, 0, -1, ENOSPC, 2},
      {"giving up at once", {kEintr, {1, 0}}, 1, -1, EINTR, 1},
      {"giving up at the second", {kEintr, kEintr, {1, 0}}, 2, -1, EINTR, 2},
      {"done before giving up", {kEintr, {4, 0}}, 2, 4, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t calls = 0;
    const auto call = [&] {
      const Step& step = c.steps.at(calls++);
      errno = step.error;
      return step.result;
    };
    int interruptions = 0;
    // Touches errno, as a check of a flag through a library call may.
    const auto give_up = [&] {
      errno = EBADF;
      return ++interruptions == c.give_up_at;
    };
    const long result = c.give_up_at == 0 ? RetryInterrupted(call)
                                          : RetryInterrupted(call, give_up);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(calls, c.calls);
  }
}

}  // namespace
}  // namespace services::errors
