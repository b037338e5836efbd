// The program entry: start-up, the run sequence, and the one end sequence.
#pragma once

namespace services::run {

// Runs the whole program and returns the process exit status.
int ProgramEntry();

}  // namespace services::run
