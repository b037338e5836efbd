// The program entry: start-up, the run sequence, and the one end sequence.
#pragma once

#include <optional>
#include <string>

#include "services/console/terminal.hpp"
#include "services/files/os.hpp"

namespace program {

// Exit status of a run that could not start (no terminal, no memory).
inline constexpr int kExitStartFailed = 1;

// Runs the whole program and returns the process exit status.
int ProgramEntry();

// A run on the given terminal and file system, once the hooks are in place:
// the working memory, the break check, the run sequence and the end
// sequence. Returns the exit status: 0 after a normal end or a break
// request, the error number after an error report. Returns nothing, having
// touched neither the terminal nor a file, when the working memory cannot
// be had. An unforeseen failure ends the run with status 1 and a line for
// standard error: kept in *diagnostic when given, else written at once.
std::optional<int> RunProgram(services::console::Terminal& terminal,
                              services::files::Os& os,
                              std::string* diagnostic = nullptr);

}  // namespace program
