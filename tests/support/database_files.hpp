// Builders for the bytes of a billing code's database files, so tests can
// write NAME.KEY and NAME.ADD exactly as the billing system stored them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// One 57-byte key record: the 12-byte name (blank padded), the 2-byte
// little-endian address pointer, and 43 filler bytes.
std::string KeyRecord(std::string_view name, std::int16_t pointer,
                      char filler = ' ');

// The header record: its pointer field holds the key count.
std::string HeaderRecord(std::int16_t key_count);

// One 128-byte address record: the 28-byte name field and four 25-byte
// address lines, each blank padded (longer texts are cut).
std::string AddressRecord(std::string_view name, std::string_view line1 = {},
                          std::string_view line2 = {},
                          std::string_view line3 = {},
                          std::string_view line4 = {});

// The 135-byte export line the record gives: each field, "|", then CR LF.
std::string ExportLine(std::string_view address_record);

// A key index file and an address file under construction.
struct Database {
  std::vector<std::string> keys;       // key records 2.. (header is made)
  std::vector<std::string> addresses;  // address records 1..
  // The key count written in the header; by default the last key record.
  std::optional<std::int16_t> key_count;

  // Adds a live key pointing at a new address record; returns its number.
  std::int16_t AddAddress(std::string_view name, std::string_view line1 = {});
  std::string KeyFileBytes() const;
  std::string AddressFileBytes() const;
  // Writes DIR/BASE.KEY and DIR/BASE.ADD.
  void Write(const std::filesystem::path& dir, std::string_view base) const;
};

}  // namespace test_support
