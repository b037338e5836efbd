// How the converter opens NAME.KEY and NAME.ADD.
#pragma once

#include <string_view>

namespace converter {

enum class InputAccess {
  // For record access, reading and writing; a missing file is created
  // empty. The dialogue opens its two record files so.
  kOpenOrCreate,
  // For reading only; a missing file is an error and nothing is created.
  kReadOnly,
};

// The mode text of the file table's open for each kind of access.
constexpr std::string_view ModeText(InputAccess access) {
  return access == InputAccess::kReadOnly ? "I" : "R";
}

}  // namespace converter
