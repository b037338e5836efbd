// Builds the benchmark database with the test support's record builders.
#include "bench_database.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "support/database_files.hpp"

namespace bench {
namespace {

// The length of one export line: five fields with their bars, CR LF.
constexpr std::uintmax_t kExportLineBytes = 28 + 4 * 25 + 5 + 2;
constexpr int kLargestRecord = 32767;  // the pointer field is 16-bit signed

// The address lines of record `record` after its name.
std::array<std::string, 4> BenchLines(int record, Letters letters) {
  char number[16];
  std::snprintf(number, sizeof number, "%05d", record);
  if (letters == Letters::kAscii) {
    return {std::string(number) + " Main Street", "Suite 100", "Springfield IL",
            "62701"};
  }
  // Code page 850: 0xC6 a with tilde, 0x87 c with cedilla, 0x90 capital E
  // with acute.
  return {std::string(number) + " Rua S\xC6o Jo\xC6o", "Concei\x87\xC6o",
          "7000-501 \x90vora", "Portugal"};
}

// The key count and address records 1..last_record, no keys yet.
test_support::Database AddressesUpTo(int key_count, int last_record,
                                     Letters letters = Letters::kAscii) {
  test_support::Database database;
  database.key_count = static_cast<std::int16_t>(key_count);
  database.addresses.push_back(test_support::AddressRecord("UNUSED"));
  database.addresses.push_back(test_support::AddressRecord("UNUSED"));
  for (int record = 3; record <= last_record; ++record) {
    const std::array<std::string, 4> lines = BenchLines(record, letters);
    database.addresses.push_back(test_support::AddressRecord(
        BenchName(record, letters), lines[0], lines[1], lines[2], lines[3]));
  }
  return database;
}

void AddKey(test_support::Database& database, int key, int record,
            bool deleted = false) {
  char name[16];
  std::snprintf(name, sizeof name, deleted ? "||||||%05d" : "KEY%05d", key);
  database.keys.push_back(
      test_support::KeyRecord(name, static_cast<std::int16_t>(record)));
}

}  // namespace

std::string BenchName(int record, Letters letters) {
  // Code page 850: 0x82 e with acute, 0x87 c with cedilla, 0xE0 capital O
  // with acute; the literal is split where the escape would run on.
  const char* const words = letters == Letters::kAscii ? "Mary Ann Smith-Jones"
                                                       : "Jos\x82 Gon\x87"
                                                         "alves \xE0scar";
  char name[40];
  std::snprintf(name, sizeof name, "%s %05d", words, record);
  return name;
}

int WriteBenchDatabase(const std::filesystem::path& dir, int key_count,
                       int deleted_every, Letters letters) {
  key_count = std::clamp(key_count, 2, kLargestRecord);
  const int last_record = std::min(key_count + 1, kLargestRecord);
  test_support::Database database =
      AddressesUpTo(key_count, last_record, letters);
  int rows = 0;
  for (int key = 2; key <= key_count; ++key) {
    const bool deleted = deleted_every > 0 && key % deleted_every == 0;
    AddKey(database, key, std::min(key + 1, kLargestRecord), deleted);
    if (!deleted) ++rows;
  }
  database.Write(dir, kBillingCode);
  return rows;
}

void WriteScatteredBenchDatabase(const std::filesystem::path& dir,
                                 std::string_view base) {
  // 7919 is prime and does not divide 32765 = 5 * 6553, so the steps visit
  // every record of 3..32767 once.
  constexpr int kRecords = kLargestRecord - 2;
  constexpr int kStep = 7919;
  test_support::Database database =
      AddressesUpTo(kLargestRecord, kLargestRecord);
  for (int key = 2; key < kLargestRecord; ++key) {
    const auto spread = static_cast<std::int64_t>(key - 2) * kStep % kRecords;
    AddKey(database, key, 3 + static_cast<int>(spread));
  }
  AddKey(database, kLargestRecord, kLargestRecord);
  database.Write(dir, base);
}

std::uintmax_t ExpectedExportBytes(int echo_rows) {
  // Every selected record's line, then the final empty line.
  return static_cast<std::uintmax_t>(echo_rows) * kExportLineBytes + 2;
}

}  // namespace bench
