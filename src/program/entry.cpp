// The program entry: the command line, start-up (terminal, hooks, working
// memory), the run sequence, and the one end sequence every started run
// goes through: all files closed, the console handed back, the hooks
// removed.
#include "program/entry.hpp"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "converter/run_sequence.hpp"
#include "services/codepage/code_page.hpp"
#include "services/console/tty.hpp"
#include "services/errors/run_control.hpp"
#include "services/files/posix_os.hpp"

namespace program {
namespace {

using services::errors::BreakEnd;
using services::errors::ErrorReportText;
using services::errors::RunError;
using services::errors::ToInt;

constexpr std::string_view kTooBig = "Program too big to fit in memory";

constexpr std::string_view kUsageLine =
    "usage: addrexport [--codepage=CP | --help | --version]\n";

constexpr std::string_view kHelpText =
    "Usage: addrexport [--codepage=CP | --help | --version]\n"
    "Convert one billing code's address database (NAME.KEY and NAME.ADD)\n"
    "into the text export NAME.ASC, in a dialogue on the terminal: start\n"
    "addrexport in the folder that holds the files, type the billing code\n"
    "at the prompt and press Enter.\n"
    "\n"
    "      --codepage=CP  show the screen as a DOS machine with code page CP\n"
    "                     loaded showed it, and take a typed character as\n"
    "                     its byte in CP: 437 (the default), 737, 775, 850,\n"
    "                     852, 855, 857, 858, 860, 861, 862, 863, 865, 866\n"
    "                     or 869, also written cp850 or ibm850; NAME.ASC,\n"
    "                     the upper-casing and the file names on the host\n"
    "                     stay as without it\n"
    "      --help         display this help and exit\n"
    "      --version      output version information and exit\n"
    "\n"
    "Without --codepage the screen shows the glyphs of code page 437. It\n"
    "takes no other arguments and reads no settings. To convert many\n"
    "billing codes without a terminal, use addrexport-batch.\n"
    "\n"
    "Exit status: 0 after ALL DONE, FILE EMPTY or a break request; the\n"
    "error number after an error report; 1 when it cannot start; 64 for an\n"
    "argument it does not take.\n"
    "\n"
    "Full documentation: man addrexport\n";

constexpr std::string_view kVersionText = "addrexport " ADDREXPORT_VERSION "\n";

constexpr std::string_view kCodePageOption = "--codepage";

// What the command line asks for. Only whole words count: no short forms,
// no abbreviations. --help and --version stand alone; --codepage takes its
// value after "=" or as the next argument, once.
struct Request {
  enum class Kind { kRun, kHelp, kVersion, kUsageError } kind = Kind::kRun;
  services::codepage::CodePage code_page;
  // kUsageError: a line that says what was wrong, or empty.
  std::string diagnostic;
};

// An argument as a diagnostic shows it: printable ASCII as it is, every
// other byte as \xHH.
std::string Shown(std::string_view argument) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xFu];
    }
  }
  return shown;
}

Request RequestOf(int argc, char* argv[]) {
  Request request;
  if (argc <= 1) return request;
  const std::string_view first = argv[1];
  std::optional<std::string_view> value;
  if (argc == 2 && first == "--help") {
    request.kind = Request::Kind::kHelp;
  } else if (argc == 2 && first == "--version") {
    request.kind = Request::Kind::kVersion;
  } else if (argc == 2 && first.starts_with(kCodePageOption) &&
             first.substr(kCodePageOption.size()).starts_with('=')) {
    value = first.substr(kCodePageOption.size() + 1);
  } else if (argc == 3 && first == kCodePageOption) {
    value = argv[2];
  } else {
    request.kind = Request::Kind::kUsageError;
  }
  if (!value) return request;
  if (const auto page = services::codepage::CodePage::Named(*value)) {
    request.code_page = *page;
  } else {
    request.kind = Request::Kind::kUsageError;
    request.diagnostic = "--codepage=" + Shown(*value) + ": " +
                         services::codepage::CodePage::UnknownNameText();
  }
  return request;
}

void WriteDiagnostic(const std::string& text) {
  std::fprintf(stderr, "addrexport: %s\n", text.c_str());
}

// The help or the version on the standard output: 0, or kExitStartFailed
// with a line on the standard error when it does not take them all (a full
// disk, a closed pipe).
int WriteStandardOutput(std::string_view text) {
  // A pipe whose reader has gone is a failed write like any other, not an
  // end by SIGPIPE: the signal is ignored (and one already held since the
  // start discarded with it), so that the write reports EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  const bool whole =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) == 0 && whole && !std::ferror(stdout)) return 0;
  std::string reason = std::strerror(errno);
  if (!reason.empty()) {
    reason[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  WriteDiagnostic("cannot write the standard output: " + reason);
  return kExitStartFailed;
}

// The memory the start takes, from the terminal's hooks to the first
// screen, with room to spare: had once, as one block, before anything
// touches the terminal, and given back at once. When the address space
// cannot give that much, the start would fail part way (even the failure
// itself needs memory to be reported), so the run does not begin.
constexpr std::size_t kStartMemory = std::size_t{1} << 20;

// By malloc, not by a nothrow new: that one may itself throw inside the
// library and need memory for the exception it then catches.
bool StartMemoryAvailable() {
  void* const block = std::malloc(kStartMemory);
  std::free(block);
  return block != nullptr;
}

// A start-up message on the standard output, with no line end.
void WriteStartMessage(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int ReportTooBig() {
  WriteStartMessage(kTooBig);
  return kExitStartFailed;
}

// The start and the run, once the command line asked for a run.
int StartAndRun(services::codepage::CodePage code_page) {
  if (!StartMemoryAvailable()) return ReportTooBig();
  // The installed hooks: the terminal's raw mode and the signal handlers
  // (the signals held since start-up come through once they are in place).
  std::string tty_error;
  std::unique_ptr<services::console::Tty> tty;
  try {
    tty = services::console::Tty::Open(&tty_error);
  } catch (const std::bad_alloc&) {
    // The stages done so far are undone as the terminal goes.
    return ReportTooBig();
  }
  if (!tty) {
    WriteDiagnostic(tty_error);
    return kExitStartFailed;
  }
  services::files::PosixOs os;
  const ProgramResult result = RunProgram(*tty, os, code_page);
  tty.reset();  // the hooks removed, the terminal settings back
  if (!result.diagnostic.empty()) WriteDiagnostic(result.diagnostic);
  if (!result.standard_output.empty()) {
    WriteStartMessage(result.standard_output);
  }
  return result.exit_status;
}

}  // namespace

Run::Run(services::console::Terminal& terminal, services::files::Os& os,
         services::codepage::CodePage code_page)
    : console_(
          std::make_unique<services::console::Console>(terminal, code_page)),
      files_(std::make_unique<services::files::FileTable>(os)) {}

const services::console::ScreenModel& Run::screen() const {
  return console_->screen();
}

ProgramResult Run::Perform() {
  ProgramResult result;
  try {
    console_->ActOnPendingBreak();
    result.ending = converter::RunSequence(*console_, *files_) ==
                            converter::RunEnding::kFileEmpty
                        ? Ending::kFileEmpty
                        : Ending::kAllDone;
  } catch (const BreakEnd&) {
    // Ended silently: no message, status 0. A break acted on by the file
    // services (a write to a slow device it stopped) is acknowledged here,
    // so that the keys typed during the run do not go to the shell.
    console_->AcknowledgeBreak();
    result.ending = Ending::kBreak;
  } catch (const RunError& e) {
    console_->WriteReport(ErrorReportText(e.number(), e.at()));
    result.ending = Ending::kErrorReport;
    result.exit_status = ToInt(e.number());
    result.error = e;
  } catch (const std::exception& e) {
    result.ending = Ending::kInternalError;
    result.exit_status = kExitInternalError;
    result.diagnostic = std::string("internal error: ") + e.what();
  }
  EndRun();
  return result;
}

void Run::EndRun() {
  files_->CloseAllFiles();
  console_->CloseConsole();
}

ProgramResult RunProgram(services::console::Terminal& terminal,
                         services::files::Os& os,
                         services::codepage::CodePage code_page) {
  std::unique_ptr<Run> run;
  try {
    run = std::make_unique<Run>(terminal, os, code_page);
  } catch (const std::bad_alloc&) {
    ProgramResult result;
    result.ending = Ending::kNoMemory;
    result.exit_status = kExitStartFailed;
    result.standard_output = kTooBig;
    return result;
  }
  return run->Perform();
}

int ProgramEntry(int argc, char* argv[]) {
  const Request request = RequestOf(argc, argv);
  switch (request.kind) {
    case Request::Kind::kRun:
      break;
    case Request::Kind::kHelp:
      return WriteStandardOutput(kHelpText);
    case Request::Kind::kVersion:
      return WriteStandardOutput(kVersionText);
    case Request::Kind::kUsageError:
      if (!request.diagnostic.empty()) WriteDiagnostic(request.diagnostic);
      std::fwrite(kUsageLine.data(), 1, kUsageLine.size(), stderr);
      return kExitUsage;
  }
  return StartAndRun(request.code_page);
}

}  // namespace program
