// addrexport-batch: converts many billing codes without a terminal.
#include <sysexits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "batch/batch.hpp"
#include "batch/codes.hpp"
#include "batch/options.hpp"
#include "batch/progress.hpp"
#include "batch/stop_signals.hpp"
#include "services/files/folder_index.hpp"
#include "services/files/posix_os.hpp"

namespace {

int UsageFailure(const std::string& message) {
  std::fprintf(stderr,
               "addrexport-batch: %s\n%s\n"
               "Try 'addrexport-batch --help' for more information.\n",
               message.c_str(), batch::kUsageLine);
  return EX_USAGE;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Blocked before any thread exists, so that every thread inherits it.
  batch::StopSignals stop_signals;
  const batch::Command command = batch::ParseCommandLine(argc, argv);
  if (std::holds_alternative<batch::ShowHelp>(command)) {
    std::fputs(batch::HelpText().c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? EX_OK : EX_IOERR;
  }
  if (std::holds_alternative<batch::ShowVersion>(command)) {
    std::fputs(batch::VersionText().c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? EX_OK : EX_IOERR;
  }
  if (const auto* usage = std::get_if<batch::UsageError>(&command)) {
    return UsageFailure(usage->message);
  }
  const batch::Options& options = std::get<batch::Options>(command);

  // Every job looks its names up in one listing of each folder.
  services::files::PosixOs host;
  services::files::FolderIndexOs os(host);
  const std::variant<batch::CodeList, std::string> codes =
      options.all
          ? batch::CodesOfFolders(os, options.operands, options.output_dir)
          : batch::CodesOfOperands(options.operands, options.output_dir);
  if (const auto* problem = std::get_if<std::string>(&codes)) {
    return UsageFailure(*problem);
  }

  batch::BatchIo io;
  io.progress = batch::WantProgress(isatty(STDERR_FILENO) == 1,
                                    std::getenv("TERM"), options.quiet);
  io.stop_signal = [&stop_signals] { return stop_signals.Take(); };
  return batch::RunBatch(options, std::get<batch::CodeList>(codes), os, io);
}
