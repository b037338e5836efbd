// Blocking the stop signals and taking them with sigtimedwait.
#include "batch/run/stop_signals.hpp"

#include <signal.h>

#include <cerrno>
#include <ctime>

namespace batch {
namespace {

// Every signal whose default action ends the process and that a process
// may catch, apart from those that report a fault of the program itself
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS: they keep
// their default, since a program in a fault must not go on), SIGPIPE and
// SIGXFSZ (ignored: see StopSignals). The real-time signals are in it too:
// their default ends the process.
constexpr int kStopSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
    SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
};

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kStopSignals) sigaddset(&set, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX;
       ++signal_number) {
    sigaddset(&set, signal_number);
  }
  return set;
}

sigset_t g_previous_mask;
struct sigaction g_previous_pipe;
struct sigaction g_previous_file_size;

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, &g_previous_mask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &g_previous_pipe);
  sigaction(SIGXFSZ, &ignore, &g_previous_file_size);
}

StopSignals::~StopSignals() {
  sigaction(SIGXFSZ, &g_previous_file_size, nullptr);
  sigaction(SIGPIPE, &g_previous_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &g_previous_mask, nullptr);
}

int StopSignals::Take() {
  const sigset_t set = StopSet();
  const timespec now{0, 0};
  for (;;) {
    const int signal_number = sigtimedwait(&set, nullptr, &now);
    if (signal_number > 0) return signal_number;
    if (errno != EINTR) return 0;
  }
}

}  // namespace batch
