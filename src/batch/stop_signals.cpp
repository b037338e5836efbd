// Blocking the stop signals and taking them with sigtimedwait.
#include "batch/stop_signals.hpp"

#include <signal.h>

#include <cerrno>
#include <ctime>

namespace batch {
namespace {

// Keeps SIGINT, SIGTERM and SIGHUP pending while a StopSignals lives, for Take to poll, and
// ignores SIGPIPE meanwhile. The earlier state is saved in globals, so two objects must not
// overlap.
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

sigset_t g_previous_mask;
struct sigaction g_previous_pipe;

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = StopSet();
  // Affects the calling thread and those it starts later, so it has to run before other threads
  // start.
  pthread_sigmask(SIG_BLOCK, &set, &g_previous_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &g_previous_pipe);
}

StopSignals::~StopSignals() {
  sigaction(SIGPIPE, &g_previous_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &g_previous_mask, nullptr);
}

int StopSignals::Take() {
  const sigset_t set = StopSet();
  const timespec now{0, 0};
  for (;;) {
    const int signal_number = sigtimedwait(&set, nullptr, &now);
    if (signal_number > 0) return signal_number;
    // With a zero timeout, nothing pending fails with EAGAIN and gives 0.
    if (errno != EINTR) return 0;
  }
}

}  // namespace batch
