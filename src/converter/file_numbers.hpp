// The file numbers under which the converter opens its three files.
#pragma once

#include <cstdint>

namespace converter {

inline constexpr std::int16_t kAddressFileNumber = 1;
inline constexpr std::int16_t kExportFileNumber = 2;
inline constexpr std::int16_t kKeyIndexFileNumber = 3;

}  // namespace converter
