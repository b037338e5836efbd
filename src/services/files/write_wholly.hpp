// Handing every byte of a piece to the file system: what one write did not
// take goes in the next. Internal to services/files: the file table's
// sequential output, AtomicFile and Spool all write this way.
#pragma once

#include <string>
#include <string_view>

#include "services/errors/run_control.hpp"
#include "services/files/os.hpp"

namespace services::files {

// Writes all of `bytes` to `fd`. A write the file system refuses raises its
// mapped error at `at` (ENOSPC, EDQUOT: 61), one that takes nothing raises
// 61; the bytes earlier rounds took stay. With `stops_on_break` (a device
// that may hold a write until it can take the data), a pending break
// request ends the run before each write, keeping what was taken;
// otherwise a write interrupted with a break pending is made again.
// `path` names the file in the error.
void WriteWholly(Os& os, int fd, std::string_view bytes,
                 services::errors::StatementLocation at,
                 const std::string& path, bool stops_on_break = false);

}  // namespace services::files
