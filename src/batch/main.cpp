// addrexport-batch: converts many billing codes without a terminal.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "batch/batch.hpp"
#include "batch/stop_signals.hpp"
#include "services/files/folder_index.hpp"
#include "services/files/posix_os.hpp"

int main(int argc, char* argv[]) {
  // Blocked before any thread exists, so that every thread inherits it.
  batch::StopSignals stop_signals;
  // Every job looks its names up in one listing of each folder.
  services::files::PosixOs host;
  services::files::FolderIndexOs os(host);
  batch::Streams streams;
  streams.err_is_terminal = isatty(STDERR_FILENO) == 1;
  streams.term = std::getenv("TERM");
  streams.stop_signal = [&stop_signals] { return stop_signals.Take(); };
  return batch::Main(std::vector<std::string>(argv, argv + argc), os, streams);
}
