// Whole conversions of random and damaged databases: no run fails, and each
// export is exactly the selection worked out here from the bytes alone.
// Fixed seeds, named on failure.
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

class RandomDatabase {
 public:
  explicit RandomDatabase(std::uint32_t seed) : engine_(seed) {}

  std::size_t Below(std::size_t n) {
    return static_cast<std::size_t>(engine_()) % n;
  }
  bool OneIn(std::size_t n) { return Below(n) == 0; }

  std::string RandomBytes(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(Byte());
    return out;
  }

  // A key count of any sign: below 2, within the file, past its end.
  int KeyCount(std::size_t records) {
    constexpr int kCounts[] = {-32768, -1000, -2, -1, 0, 1, 2, 3};
    switch (Below(8)) {
      case 0:
        return kCounts[Below(std::size(kCounts))];
      case 1:
        return static_cast<int>(records + Below(40));
      case 2:
        return OneIn(8) ? 32767 : static_cast<int>(Below(70000)) - 35000;
      default:
        return static_cast<int>(records);
    }
  }

  std::string Pointer(int value) {
    const auto bits = static_cast<std::uint16_t>(value);
    return {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
  }

  // Key records whose pointers mostly fall on the address records.
  std::string KeyFile(std::size_t address_records) {
    const std::size_t records = 1 + Below(60);
    std::string out = RandomBytes(12) + Pointer(KeyCount(records)) +
                      RandomBytes(kKeyLength - 14);
    for (std::size_t n = 2; n <= records; ++n) {
      std::string name = RandomBytes(12);
      if (OneIn(4)) name.replace(0, 6, "||||||");
      if (OneIn(8)) name.replace(0, 6, OneIn(2) ? "|||||X" : "X|||||");
      int pointer = static_cast<int>(Below(address_records + 6)) - 2;
      if (OneIn(10)) pointer = OneIn(2) ? -32768 : 32767;
      if (OneIn(10)) pointer = static_cast<int>(Below(65536)) - 32768;
      out += name + Pointer(pointer) + RandomBytes(kKeyLength - 14);
    }
    return out;
  }

  // Address records of text bytes 32..255, a few with a control byte.
  std::string AddressFile(std::size_t records) {
    std::string out;
    for (std::size_t n = 0; n < records; ++n) {
      std::string record;
      for (std::size_t i = 0; i < kAddressLength; ++i) {
        record.push_back(static_cast<char>(32 + Below(224)));
      }
      if (OneIn(4))
        record[Below(kAddressLength)] = static_cast<char>(Below(32));
      out += record;
    }
    return out;
  }

  // Damage of every kind: cut at any byte, bytes changed, junk appended, or
  // nothing but junk.
  std::string Damage(std::string file) {
    switch (Below(6)) {
      case 0:
        file.resize(Below(file.size() + 1));
        break;
      case 1:
        for (std::size_t i = 1 + Below(8); i > 0 && !file.empty(); --i) {
          file[Below(file.size())] = Byte();
        }
        break;
      case 2:
        file += RandomBytes(Below(200));
        break;
      case 3:
        file = RandomBytes(Below(3000));
        break;
      default:
        break;  // left whole
    }
    return file;
  }

 private:
  char Byte() { return static_cast<char>(engine_() & 0xFF); }

  std::mt19937 engine_;
};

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
