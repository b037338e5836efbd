// The address file NAME.ADD: 128-byte records of a 28-byte name field and
// four 25-byte address lines, and the rule that picks the records exported.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/files/file_table.hpp"

namespace converter {

inline constexpr int kAddressRecordLength = 128;
inline constexpr std::size_t kAddressFieldCount = 5;

// A record is exported when none of its fields holds a control byte
// (0..31); bytes are compared unsigned, so 127..255 pass.
bool PassesSelection(
    const std::array<std::string_view, kAddressFieldCount>& fields);

class AddressFile {
 public:
  // Opens NAME.ADD as file 1 in record mode and binds its five fields.
  AddressFile(services::files::FileTable& files,
              const std::string& billing_code);

  // Reads the address record a live key points at.
  void Read(std::int16_t record_number);

  // The fields of the record last read, in record order: name field, then
  // address lines 1 to 4, each at its full width.
  std::array<std::string_view, kAddressFieldCount> fields() const;
  std::string_view name() const { return fields_[0].value(); }

 private:
  services::files::FileTable& files_;
  std::array<services::files::Field, kAddressFieldCount> fields_;
};

}  // namespace converter
