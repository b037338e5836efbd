// Writes the batch benchmark's billing codes: COUNT copies of the largest
// database, each its own pair of files, or the database whose keys are
// spread over the whole address record range.
//
//   addrexport_batch_data [--cp850] DIR COUNT [KEY_COUNT]
//                       DIR/C00.KEY, DIR/C00.ADD, ... up to COUNT - 1 (at
//                       least two digits), each the database of KEY_COUNT
//                       keys (default 32767, the largest); with --cp850
//                       the names and address lines hold accented letters
//                       as code page 850 stores them (bytes 128..255), in
//                       the same records
//   addrexport_batch_data --scattered DIR NAME
//                       DIR/NAME.KEY and DIR/NAME.ADD, the keys spread over
//                       the whole address record range
//   addrexport_batch_data --small DIR COUNT SEED [DELETED_EVERY]
//                       COUNT small codes in lower case, DIR/c0000000.key
//                       and .add and on, each of 2..60 keys, the key counts
//                       drawn from SEED (the same seed, the same codes);
//                       with DELETED_EVERY, every key whose number is a
//                       multiple of it is deleted, its address record left
//                       behind (ordinary codes, as an audit sees them)
//
// DIR must exist. Prints nothing; exits non-zero on a failure.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "bench_database.hpp"

namespace {

namespace fs = std::filesystem;

int Usage() {
  std::fputs(
      "usage: addrexport_batch_data [--cp850] DIR COUNT [KEY_COUNT]\n"
      "       addrexport_batch_data --scattered DIR NAME\n"
      "       addrexport_batch_data --small DIR COUNT SEED "
      "[DELETED_EVERY]\n",
      stderr);
  return 2;
}

// "C07" for 7 of 64: the number zero-padded to the width of the largest.
std::string CodeName(int number, int count) {
  const int width =
      std::max(2, static_cast<int>(std::to_string(count - 1).size()));
  const std::string digits = std::to_string(number);
  const std::size_t pad =
      static_cast<std::size_t>(width) -
      std::min(digits.size(), static_cast<std::size_t>(width));
  return "C" + std::string(pad, '0') + digits;
}

std::optional<int> ParseNumber(std::string_view text, int least, int most) {
  int value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() ||
      value < least || value > most) {
    return std::nullopt;
  }
  return value;
}

void WriteCopies(const fs::path& dir, int count, int key_count,
                 bench::Letters letters) {
  // Built once in a folder of its own, then copied: every code has its own
  // files, so no code's reads are served by another's pages.
  const fs::path stage = dir / ".stage";
  fs::create_directory(stage);
  bench::WriteBenchDatabase(stage, key_count, 0, letters);
  const std::string base(bench::kBillingCode);
  for (int n = 0; n < count; ++n) {
    const std::string name = CodeName(n, count);
    fs::copy_file(stage / (base + ".KEY"), dir / (name + ".KEY"),
                  fs::copy_options::overwrite_existing);
    fs::copy_file(stage / (base + ".ADD"), dir / (name + ".ADD"),
                  fs::copy_options::overwrite_existing);
  }
  fs::remove_all(stage);
}

// Lower-case names, so that every input is found by the lookup that
// ignores case, as files copied from DOS often are named.
void WriteSmallCodes(const fs::path& dir, int count, unsigned seed,
                     int deleted_every) {
  constexpr int kFewest = 2;
  constexpr int kMost = 60;
  const fs::path stage = dir / ".stage";
  for (int keys = kFewest; keys <= kMost; ++keys) {
    fs::create_directories(stage / std::to_string(keys));
    bench::WriteBenchDatabase(stage / std::to_string(keys), keys,
                              deleted_every);
  }
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> key_count(kFewest, kMost);
  const std::string base(bench::kBillingCode);
  for (int n = 0; n < count; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "c%07d", n);
    const fs::path from = stage / std::to_string(key_count(random));
    fs::copy_file(from / (base + ".KEY"), dir / (std::string(name) + ".key"));
    fs::copy_file(from / (base + ".ADD"), dir / (std::string(name) + ".add"));
  }
  fs::remove_all(stage);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::string_view(argv[1]) == "--scattered") {
      bench::WriteScatteredBenchDatabase(argv[2], argv[3]);
      return 0;
    }
    if ((argc == 5 || argc == 6) && std::string_view(argv[1]) == "--small") {
      const std::optional<int> count = ParseNumber(argv[3], 1, 1000000);
      const std::optional<int> seed = ParseNumber(argv[4], 0, 1 << 30);
      const std::optional<int> deleted_every =
          argc == 6 ? ParseNumber(argv[5], 2, 32767) : 0;
      if (!count || !seed || !deleted_every) return Usage();
      WriteSmallCodes(argv[2], *count, static_cast<unsigned>(*seed),
                      *deleted_every);
      return 0;
    }
    bench::Letters letters = bench::Letters::kAscii;
    if (argc > 1 && std::string_view(argv[1]) == "--cp850") {
      letters = bench::Letters::kCp850;
      --argc;
      ++argv;
    }
    if (argc != 3 && argc != 4) return Usage();
    const std::optional<int> count = ParseNumber(argv[2], 1, 100000);
    const std::optional<int> key_count =
        argc == 4 ? ParseNumber(argv[3], 2, 32767) : 32767;
    if (!count || !key_count) return Usage();
    WriteCopies(argv[1], *count, *key_count, letters);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "addrexport_batch_data: %s\n", e.what());
    return 1;
  }
}
