// The one table from a host errno to the run-time error number a failing
// file operation raises. Pure: it reads no errno itself.
#pragma once

#include "services/errors/error_number.hpp"
#include "services/files/os.hpp"

namespace services::files {

// The error number for `host_errno`, returned by a call of kind `call`.
// Anything the table does not name is kInternalError (51).
services::errors::ErrorNumber ErrorFromErrno(int host_errno, OsCall call);

}  // namespace services::files
