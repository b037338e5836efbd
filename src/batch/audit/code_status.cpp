// The names of the statuses.
#include "batch/audit/code_status.hpp"

namespace batch {

std::string_view StatusName(CodeStatus status) {
  switch (status) {
    case CodeStatus::kExported:
      return "exported";
    case CodeStatus::kFileEmpty:
      return "file_empty";
    case CodeStatus::kChecked:
      return "checked";
    case CodeStatus::kFailed:
      return "failed";
    case CodeStatus::kStopped:
      return "stopped";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from a number; its
  // name is then empty.
  return "";
}

}  // namespace batch
