// A fresh folder under the system's temporary directory, removed with all
// it holds when the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const {
    return path_ / std::filesystem::path(name);
  }

 private:
  std::filesystem::path path_;
};

// The hidden files of a folder (names that begin with a period, such as
// the temporary files an export is written to), in no particular order.
std::vector<std::string> HiddenFiles(const std::filesystem::path& dir);

// Whole-file helpers for fixtures.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace test_support
