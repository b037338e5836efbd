// Helpers for tests: the run error a statement raises, and a fixture that
// runs each test inside a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "services/errors/run_control.hpp"
#include "support/temp_dir.hpp"

namespace services::errors {
// Error numbers print as the number the report shows.
inline void PrintTo(ErrorNumber number, std::ostream* out) {
  *out << ToInt(number);
}
}  // namespace services::errors

namespace test_support {

using services::errors::ErrorNumber;
using services::errors::RunError;

// The RunError `statement` raised, or nothing when it completed.
template <typename Statement>
std::optional<RunError> RunErrorOf(Statement&& statement) {
  try {
    statement();
  } catch (const RunError& e) {
    return e;
  }
  return std::nullopt;
}

template <typename Statement>
std::optional<ErrorNumber> ErrorNumberOf(Statement&& statement) {
  const std::optional<RunError> e = RunErrorOf(statement);
  if (!e) return std::nullopt;
  return e->number();
}

// Type and number together, as one line:
//   EXPECT_RUN_ERROR(files.ReadRecord(at, 3, 0),
//   ErrorNumber::kBadRecordNumber);
#define EXPECT_RUN_ERROR(statement, expected_number)                         \
  EXPECT_EQ(::test_support::ErrorNumberOf([&] { statement; }),               \
            std::optional<::services::errors::ErrorNumber>(expected_number)) \
      << #statement

// Each test runs with a fresh temporary folder as the current directory,
// so DOS names such as "B17.KEY" land there.
class InTempDir : public ::testing::Test {
 protected:
  InTempDir() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  ~InTempDir() override { std::filesystem::current_path(previous_); }

  // The names directly in the folder, sorted, joined by blanks.
  std::string Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) {
      if (!joined.empty()) joined += ' ';
      joined += name;
    }
    return joined;
  }

  test_support::TempDir dir_;
  std::filesystem::path previous_;
};

}  // namespace test_support
