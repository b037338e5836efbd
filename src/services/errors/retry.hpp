// The one retry of a call that a signal interrupted (EINTR), shared by both
// edges that call the OS. It calls nothing but what it is given, so a
// signal handler may use it around async-signal-safe calls.
#pragma once

#include <cerrno>

namespace services::errors {

// Calls `call` again while it fails with errno EINTR, and returns the first
// result that is not such a failure, with errno as that call left it. A
// call fails when it returns a negative value (the -1 of open, read, write,
// tcsetattr, fsync and the like). Never for close, whose descriptor is gone
// even when it reports EINTR.
//
// After each interruption `give_up()` is asked first: when it is true, the
// interrupted failure itself comes back (errno EINTR), so that the caller
// can act on what the signal meant (a break request pending, say).
template <typename Call, typename GiveUp>
auto RetryInterrupted(Call call, GiveUp give_up) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
    if (give_up()) {
      errno = EINTR;
      return result;
    }
  }
}

// As above, never giving up.
template <typename Call>
auto RetryInterrupted(Call call) {
  return RetryInterrupted(call, [] { return false; });
}

}  // namespace services::errors
