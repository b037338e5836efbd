// The program entry: start-up, the run sequence, and the one end sequence
// every started run goes through.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "services/codepage/code_page.hpp"
#include "services/console/console_ops.hpp"
#include "services/console/terminal.hpp"
#include "services/errors/run_control.hpp"
#include "services/files/file_table.hpp"
#include "services/files/os.hpp"

namespace program {

// The exit status of a run that could not start: no terminal, or no
// working memory.
inline constexpr int kExitStartFailed = 1;
// The exit status of a run ended by an unforeseen failure of the program
// itself (the terminal is handed back first).
inline constexpr int kExitInternalError = 1;
// The exit status of a command line the program does not take (EX_USAGE):
// nothing is done, neither the terminal nor a file is touched.
inline constexpr int kExitUsage = 64;

// How a run ended.
enum class Ending {
  kAllDone,        // " ALL DONE " shown
  kFileEmpty,      // "*** FILE EMPTY ***" shown
  kBreak,          // a break request acted on
  kErrorReport,    // an error report shown
  kInternalError,  // an unforeseen failure of the program
  kNoMemory,       // the working memory could not be had: nothing done
};

// How the program ended, for main to hand on.
struct ProgramResult {
  Ending ending = Ending::kAllDone;
  int exit_status = 0;
  // kErrorReport: the error raised, with its number and location.
  std::optional<services::errors::RunError> error;
  // The start-up message for the standard output ("Program too big to fit
  // in memory", no line end), or empty.
  std::string standard_output;
  // One line for the standard error, without the program's name or a line
  // end, or empty.
  std::string diagnostic;
};

// One started run: the console and the file table it works with (its
// working memory), the run sequence and the end sequence.
class Run {
 public:
  // Takes the working memory; throws std::bad_alloc when it cannot be had,
  // having touched neither the terminal nor a file. The terminal and the
  // Os must outlive the run. The console shows the glyphs of `code_page`
  // and takes typed characters in it; nothing else depends on it.
  Run(services::console::Terminal& terminal, services::files::Os& os,
      services::codepage::CodePage code_page = {});

  // The run from the break check before its first step to the end
  // sequence, once. The exit status is 0 after " ALL DONE ",
  // "*** FILE EMPTY ***" or a break request, the error number after an
  // error report, kExitInternalError after an unforeseen failure.
  ProgramResult Perform();

  // The screen as the run left it.
  const services::console::ScreenModel& screen() const;

 private:
  // The end sequence, the same for every way a run ends: every file
  // closed, the console handed back.
  void EndRun();

  std::unique_ptr<services::console::Console> console_;
  std::unique_ptr<services::files::FileTable> files_;
};

// A whole run on the given terminal and file system, once the hooks are in
// place: the working memory ("Program too big to fit in memory" and
// kExitStartFailed when it cannot be had), then Run::Perform.
ProgramResult RunProgram(services::console::Terminal& terminal,
                         services::files::Os& os,
                         services::codepage::CodePage code_page = {});

// The process, given main's arguments. With none, or with the one option
// "--codepage=CP" (or "--codepage" and CP) naming a code page
// (codepage::CodePage::Named): the terminal and its hooks, RunProgram in
// that code page (437 without it), the hooks removed; writes the result's
// messages and returns the exit status. With exactly "--help" or
// "--version": that text on the standard output, status 0 (1 when it
// cannot be written). With any other: the usage line on the standard
// error, after a line naming the code pages known when CP is none of
// them; kExitUsage. Arguments are judged before anything touches the
// terminal or a file, so these need no terminal.
int ProgramEntry(int argc, char* argv[]);

}  // namespace program
