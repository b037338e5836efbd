// addrexport-batch: converts many billing codes without a terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/run/batch.hpp"
#include "batch/run/stop_signals.hpp"
#include "services/files/folder_index.hpp"
#include "services/files/posix_os.hpp"

namespace {

// Opens each of standard input, output and error that the caller left
// closed on /dev/null, lowest first, so that each takes its own number:
// otherwise the first files the batch opens would take 1 or 2, and its
// messages would be written into an export or the report. False when one
// cannot be opened.
bool OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened =
        open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) return false;
  }
  return true;
}

// Whether standard output is a terminal, and the one standard error is.
bool SameTerminal() {
  struct stat out {};
  struct stat err {};
  return isatty(STDOUT_FILENO) == 1 && fstat(STDOUT_FILENO, &out) == 0 &&
         fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything else is opened.
  if (!OpenClosedStandardDescriptors()) return EX_OSERR;
  // Blocked before any thread exists, so that every thread inherits it.
  batch::StopSignals stop_signals;
  // Every job looks its names up in one listing of each folder.
  services::files::PosixOs host;
  services::files::FolderIndexOs os(host);
  batch::Streams streams;
  streams.err_is_terminal = isatty(STDERR_FILENO) == 1;
  streams.out_on_err_terminal = streams.err_is_terminal && SameTerminal();
  // The printer flushes every line itself: with the stream fully buffered
  // a line and the progress line drawn after it leave in one write, not
  // split at the line feed as a terminal's line buffering would.
  std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
  streams.term = std::getenv("TERM");
  streams.stop_signal = [&stop_signals] { return stop_signals.Take(); };
  return batch::Main(std::vector<std::string>(argv, argv + argc), os, streams);
}
