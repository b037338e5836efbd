// Whole conversions of random and damaged databases: no run fails, and each
// export is exactly the selection worked out here from the bytes alone.
// Fixed seeds, named on failure.
#include "support/random_database.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "services/errors/run_control.hpp"
#include "services/files/posix_os.hpp"
#include "support/convert_files.hpp"
#include "support/export_model.hpp"
#include "support/temp_dir.hpp"

namespace converter {
namespace {

using test_support::RandomDatabase;

using test_support::ReadFile;
using test_support::WriteFile;

constexpr std::size_t kKeyLength = 57;
constexpr std::size_t kAddressLength = 128;
constexpr std::size_t kLineLength = 135;

// The shape every export has, whatever the database held: nothing, or n
// lines of 133 bytes of 32 and above, each with CR LF, then CR LF.
std::optional<std::string> ShapeProblem(std::string_view out) {
  if (out.empty()) return std::nullopt;
  if (out.size() % kLineLength != 2) {
    return "a length of " + std::to_string(out.size());
  }
  for (std::size_t line = 0; line * kLineLength < out.size(); ++line) {
    const std::string_view text = out.substr(line * kLineLength);
    const std::size_t width = text.size() == 2 ? 0 : kLineLength - 2;
    for (std::size_t i = 0; i < width; ++i) {
      if (static_cast<unsigned char>(text[i]) < 32) {
        return "byte " + std::to_string(static_cast<int>(text[i])) +
               " in line " + std::to_string(line + 1);
      }
    }
    if (text.substr(width, 2) != "\r\n") {
      return "no line end after line " + std::to_string(line + 1);
    }
  }
  return std::nullopt;
}

class RandomDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(old_dir_); }

  // A whole conversion of the files as they are; a problem when it fails.
  std::optional<std::string> Run() {
    services::files::PosixOs os;
    try {
      (void)test_support::ConvertFiles(os, "B17");
    } catch (const services::errors::RunError& e) {
      return std::string("the run failed: ") + e.what();
    }
    return std::nullopt;
  }

  test_support::TempDir dir_;
  std::filesystem::path old_dir_;
};

TEST_F(RandomDatabaseTest, EveryExportIsTheSelectionOfItsDatabase) {
  int exported_lines = 0;
  int empty_runs = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomDatabase random(seed);
    const std::size_t address_records = random.Below(40);
    const std::string keys = random.Damage(random.KeyFile(address_records));
    const std::string addresses =
        random.Damage(random.AddressFile(address_records));
    WriteFile(dir_ / "B17.KEY", keys);
    WriteFile(dir_ / "B17.ADD", addresses);
    WriteFile(dir_ / "B17.ASC", "FROM AN EARLIER RUN\r\n");

    const std::optional<std::string> problem = Run();
    ASSERT_FALSE(problem) << *problem;
    const std::string out = ReadFile(dir_ / "B17.ASC");
    const std::optional<std::string> shape = ShapeProblem(out);
    ASSERT_FALSE(shape) << *shape;
    const std::string expected = test_support::ModelExport(keys, addresses);
    ASSERT_EQ(out.size(), expected.size());
    ASSERT_EQ(out, expected);
    EXPECT_EQ(ReadFile(dir_ / "B17.KEY"), keys);
    EXPECT_EQ(ReadFile(dir_ / "B17.ADD"), addresses);
    if (out.empty()) {
      ++empty_runs;
    } else {
      exported_lines += static_cast<int>(out.size() / kLineLength);
    }
  }
  // The mix reaches both ends and exports plenty.
  EXPECT_GT(empty_runs, 20);
  EXPECT_GT(exported_lines, 1000);
}

}  // namespace
}  // namespace converter
