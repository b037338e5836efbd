// The program entry: start-up (terminal, hooks, working memory), the run
// sequence, and the one end sequence every started run goes through: all
// files closed, the console handed back, the hooks removed.
#include "program/entry.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "converter/run_sequence.hpp"
#include "services/console/console_ops.hpp"
#include "services/console/tty.hpp"
#include "services/errors/run_control.hpp"
#include "services/files/file_table.hpp"
#include "services/files/posix_os.hpp"

namespace program {
namespace {

using services::errors::ErrorReportText;
using services::errors::RunEnd;
using services::errors::RunError;
using services::errors::ToInt;

constexpr std::string_view kTooBig = "Program too big to fit in memory";

// The start-up messages go to the standard output, with no line end.
void WriteStartupMessage(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void WriteDiagnostic(const std::string& text) {
  std::fprintf(stderr, "addrexport: %s\n", text.c_str());
}

// The working memory of a run: the console's screen and the file table.
struct WorkingSet {
  WorkingSet(services::console::Terminal& terminal, services::files::Os& os)
      : console(terminal), files(os) {}
  services::console::Console console;
  services::files::FileTable files;
};

}  // namespace

std::optional<int> RunProgram(services::console::Terminal& terminal,
                              services::files::Os& os,
                              std::string* diagnostic) {
  std::optional<WorkingSet> run;
  try {
    run.emplace(terminal, os);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }

  int status = 0;
  std::optional<std::string> unforeseen;
  try {
    run->console.ActOnPendingBreak();
    converter::RunSequence(run->console, run->files);
  } catch (const RunEnd&) {
    status = 0;
  } catch (const RunError& e) {
    run->console.WriteReport(ErrorReportText(e.number(), e.at()));
    status = ToInt(e.number());
  } catch (const std::exception& e) {
    unforeseen = e.what();
    status = kExitStartFailed;
  }

  // The end sequence.
  run->files.CloseAllFiles();
  run->console.CloseConsole();
  if (unforeseen) {
    const std::string line = "internal error: " + *unforeseen;
    if (diagnostic != nullptr) {
      *diagnostic = line;
    } else {
      WriteDiagnostic(line);
    }
  }
  return status;
}

int ProgramEntry() {
  // The installed hooks: the terminal's raw mode and the signal handlers
  // (the signals held since start-up come through once they are in place).
  std::string tty_error;
  std::unique_ptr<services::console::Tty> tty =
      services::console::Tty::Open(&tty_error);
  if (!tty) {
    WriteDiagnostic(tty_error);
    return kExitStartFailed;
  }
  services::files::PosixOs os;
  std::string diagnostic;
  const std::optional<int> status = RunProgram(*tty, os, &diagnostic);
  tty.reset();  // the hooks removed, the terminal settings back
  if (!diagnostic.empty()) WriteDiagnostic(diagnostic);
  if (!status) {
    WriteStartupMessage(kTooBig);
    return kExitStartFailed;
  }
  return *status;
}

}  // namespace program
