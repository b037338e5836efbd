// How a code of a run ended, with its name in the report. Pure.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace batch {

enum class CodeStatus {
  kExported,   // walked and every output put in place
  kFileEmpty,  // as kExported, with a key count below 2
  kChecked,    // walked with --check: nothing written
  kFailed,     // an error before every output was in place
  kStopped,    // not converted: the batch was stopped first
};

// Every status, in the order the run's total counts them.
inline constexpr std::array<CodeStatus, 5> kCodeStatuses = {
    CodeStatus::kExported, CodeStatus::kFileEmpty, CodeStatus::kChecked,
    CodeStatus::kFailed, CodeStatus::kStopped};

std::string_view StatusName(CodeStatus status);

}  // namespace batch
