// Builds the benchmark database with the test support's record builders.
#include "bench_database.hpp"

#include <algorithm>
#include <cstdio>

#include "support/database_files.hpp"

namespace bench {
namespace {

// The length of one export line: five fields with their bars, CR LF.
constexpr std::uintmax_t kExportLineBytes = 28 + 4 * 25 + 5 + 2;
constexpr int kLargestRecord = 32767;  // the pointer field is 16-bit signed

}  // namespace

std::string BenchName(int record) {
  char name[40];
  std::snprintf(name, sizeof name, "Mary Ann Smith-Jones %05d", record);
  return name;
}

int WriteBenchDatabase(const std::filesystem::path& dir, int key_count) {
  key_count = std::clamp(key_count, 2, kLargestRecord);
  const int last_record = std::min(key_count + 1, kLargestRecord);
  test_support::Database database;
  database.key_count = static_cast<std::int16_t>(key_count);
  database.addresses.push_back(test_support::AddressRecord("UNUSED"));
  database.addresses.push_back(test_support::AddressRecord("UNUSED"));
  for (int record = 3; record <= last_record; ++record) {
    char number[16];
    std::snprintf(number, sizeof number, "%05d", record);
    database.addresses.push_back(test_support::AddressRecord(
        BenchName(record), std::string(number) + " Main Street", "Suite 100",
        "Springfield IL", "62701"));
  }
  for (int key = 2; key <= key_count; ++key) {
    const int record = std::min(key + 1, kLargestRecord);
    char name[16];
    std::snprintf(name, sizeof name, "KEY%05d", key);
    database.keys.push_back(
        test_support::KeyRecord(name, static_cast<std::int16_t>(record)));
  }
  database.Write(dir, kBillingCode);
  return key_count - 1;
}

std::uintmax_t ExpectedExportBytes(int echo_rows) {
  // Every selected record's line, then the final empty line.
  return static_cast<std::uintmax_t>(echo_rows) * kExportLineBytes + 2;
}

}  // namespace bench
