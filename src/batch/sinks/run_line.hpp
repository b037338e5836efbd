// One of the run's own lines of the report (a skipped name, a leftover,
// the run's total), read back as the report gives it.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace batch {

inline nlohmann::json RunLineOf(std::string_view line) {
  return nlohmann::json::parse(line.begin(), line.end());
}

}  // namespace batch
