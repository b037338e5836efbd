// The converter's main procedure: the dialogue, then the conversion of one
// billing code's NAME.KEY and NAME.ADD into NAME.ASC.
#pragma once

#include "services/console/console_ops.hpp"
#include "services/files/file_table.hpp"

namespace converter {

// Runs from the first step to one of the run's ends; never returns. Ends by
// services::errors::EndRun, by a break request (EndRunByBreak), or by a
// service's RaiseError.
[[noreturn]] void RunSequence(services::console::Console& console,
                              services::files::FileTable& files);

}  // namespace converter
