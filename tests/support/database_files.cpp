// Byte builders for key index and address files.
#include "support/database_files.hpp"

#include "support/temp_dir.hpp"

namespace test_support {
namespace {

// Builds the byte images of a key index file and its address file out of fixed-width fields.
// Padded and Pointer make the fields, the record builders join them, and Database collects
// finished records and strings them together behind a header made at the end. A record's place in
// its vector fixes its number, so AddAddress appends the address first and then stores the
// resulting number in the key.
std::string Padded(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

// Goes through the unsigned type so that the shift sees no sign: 300 (0x012C) gives 2C 01, and -1
// gives FF FF.
std::string Pointer(std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  return {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
}

}  // namespace

std::string KeyRecord(std::string_view name, std::int16_t pointer,
                      char filler) {
  std::string record = Padded(name, 12) + Pointer(pointer);
  record.resize(57, filler);
  return record;
}

std::string HeaderRecord(std::int16_t key_count) {
  return KeyRecord("", key_count, '\0');
}

std::string AddressRecord(std::string_view name, std::string_view line1,
                          std::string_view line2, std::string_view line3,
                          std::string_view line4) {
  return Padded(name, 28) + Padded(line1, 25) + Padded(line2, 25) +
         Padded(line3, 25) + Padded(line4, 25);
}

std::string ExportLine(std::string_view record) {
  std::string line;
  std::size_t offset = 0;
  // The widths add up to the 128 bytes of an address record. A record that ends before a field's
  // offset makes substr throw std::out_of_range.
  for (std::size_t width : {28, 25, 25, 25, 25}) {
    line.append(record.substr(offset, width));
    line.push_back('|');
    offset += width;
  }
  return line + "\r\n";
}

std::int16_t Database::AddAddress(std::string_view name,
                                  std::string_view line1) {
  // Address records 1 and 2 are never read; start new ones at 3.
  while (addresses.size() < 2) addresses.push_back(AddressRecord("UNUSED"));
  addresses.push_back(AddressRecord(name, line1));
  const auto number = static_cast<std::int16_t>(addresses.size());
  keys.push_back(KeyRecord(name.substr(0, 12), number));
  return number;
}

std::string Database::KeyFileBytes() const {
  // The header itself is record 1, so two keys give a count of 3, the number of the last key
  // record.
  const std::int16_t count =
      key_count.value_or(static_cast<std::int16_t>(keys.size() + 1));
  std::string bytes = HeaderRecord(count);
  for (const std::string& k : keys) bytes += k;
  return bytes;
}

std::string Database::AddressFileBytes() const {
  std::string bytes;
  for (const std::string& a : addresses) bytes += a;
  return bytes;
}

void Database::Write(const std::filesystem::path& dir,
                     std::string_view base) const {
  WriteFile(dir / (std::string(base) + ".KEY"), KeyFileBytes());
  WriteFile(dir / (std::string(base) + ".ADD"), AddressFileBytes());
}

}  // namespace test_support
