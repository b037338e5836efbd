// The converter's main procedure: the dialogue, then the conversion of one
// billing code's NAME.KEY and NAME.ADD into NAME.ASC.
#pragma once

#include "services/console/console_ops.hpp"
#include "services/files/file_table.hpp"

namespace converter {

// How a run that reached its end finished; the files are all closed then.
enum class RunEnding {
  kFileEmpty,  // "*** FILE EMPTY ***" shown: the key count is below 2
  kAllDone,    // " ALL DONE " shown: the export is complete
};

// Runs from the first step to one of the run's two ends. A break request
// acted on by the console throws services::errors::BreakEnd, and a failing
// service's RaiseError throws services::errors::RunError; the caller
// performs the end sequence in every case.
RunEnding RunSequence(services::console::Console& console,
                      services::files::FileTable& files);

}  // namespace converter
