// The benchmark's database: the largest a billing code can hold, or a
// smaller one of the same shape. Writes files only; runs nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace bench {

// The billing code every benchmark run types.
inline constexpr std::string_view kBillingCode = "BENCH";

// What the records' names and address lines are written in.
enum class Letters {
  kAscii,  // ASCII only: "Mary Ann Smith-Jones 00042", "00042 Main Street"
  // Portuguese names and places as an office whose machines load code page
  // 850 stores them, bytes 128..255 among the letters: "José Gonçalves
  // Óscar 00042", "00042 Rua São João", "Conceição", "7000-501 Évora",
  // "Portugal". Some of those bytes are the same letters in 437 (é, ç, É),
  // others not (ã is a box piece there, Ó a Greek alpha). The name takes
  // the same 26 bytes as the ASCII one; every byte passes the selection
  // rule.
  kCp850,
};

// Writes DIR/BENCH.KEY and DIR/BENCH.ADD for `key_count` (2..32767):
// every key from 2 to the key count is live. Key n points at address
// record n + 1, so each key has its own record, up to key 32766; the
// pointer field is 16-bit signed, so key 32767 points at record 32767
// again, the last one the field can name. Address records 1 and 2 are
// never pointed at; every record 3..key count + 1 passes the selection
// rule. Returns the number of echo rows the run shows: key count - 1.
// With `deleted_every` above 0, every key whose number is a multiple of it
// is deleted instead (its name begins with ||||||): its address record is
// left behind, an orphan, and the run shows that many rows fewer.
// `letters` says what the names and address lines hold.
int WriteBenchDatabase(const std::filesystem::path& dir, int key_count,
                       int deleted_every = 0,
                       Letters letters = Letters::kAscii);

// Writes DIR/BASE.KEY and DIR/BASE.ADD: the address records of the
// largest database (records 3..32767 selected), but key n of 2..32766
// points at a record spread over the whole range the pointer field can
// name, 3 + (n - 2) * 7919 mod 32765, so that consecutive keys read
// records far apart; key 32767 points at record 32767, as in the largest
// database. Every record is read once except 32767, read twice.
void WriteScatteredBenchDatabase(const std::filesystem::path& dir,
                                 std::string_view base);

// The name field of address record `record` (28 bytes, blank padded):
// four words with single blanks between them and two trailing blanks,
// as names are stored.
std::string BenchName(int record, Letters letters = Letters::kAscii);

// The size the export file must have after a run over the database.
std::uintmax_t ExpectedExportBytes(int echo_rows);

}  // namespace bench
