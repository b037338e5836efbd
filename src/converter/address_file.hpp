// The address file NAME.ADD: 128-byte records of a 28-byte name field and
// four 25-byte address lines, and the rule that picks the records exported.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "converter/input_access.hpp"
#include "services/files/file_table.hpp"

namespace converter {

inline constexpr int kAddressRecordLength = 128;
inline constexpr std::size_t kAddressFieldCount = 5;
// The name field, then address lines 1 to 4; together the whole record.
inline constexpr std::array<std::size_t, kAddressFieldCount>
    kAddressFieldWidths = {28, 25, 25, 25, 25};

// The five fields of one address record, in record order, each at its full
// width (views into the record buffer).
using AddressFields = std::array<std::string_view, kAddressFieldCount>;

// The fields of a whole address record (128 bytes) held elsewhere: views
// into `raw`.
AddressFields AddressRecordFields(std::string_view raw);

// The first control byte (0..31) of a record, where the selection rule
// stopped.
struct ControlByte {
  std::size_t record_offset = 0;  // 0..127, from the start of the record
  std::size_t field = 0;          // 0 the name field, 1..4 address lines
  unsigned char value = 0;
  friend bool operator==(const ControlByte&, const ControlByte&) = default;
};

// The selection rule: the fields are looked at in record order, each from
// its first byte to its last, and the first byte below 32 stops it. Bytes
// are compared unsigned, so 127..255 pass. Nothing when the record passes.
std::optional<ControlByte> FindControlByte(const AddressFields& fields);

// A record is exported when it holds no control byte.
bool PassesSelection(const AddressFields& fields);

class AddressFile {
 public:
  // Opens NAME.ADD as file 1 in record mode and binds its five fields.
  AddressFile(services::files::FileTable& files,
              const std::string& billing_code,
              InputAccess access = InputAccess::kOpenOrCreate);

  // Reads address record `record_number` (1-based; a live key's pointer is
  // 3..32767); returns how many of its bytes the file holds (0..128): the
  // rest read as zero bytes.
  std::size_t Read(std::int64_t record_number);

  // The fields of the record last read.
  AddressFields fields() const;

 private:
  services::files::FileTable& files_;
  std::array<services::files::Field, kAddressFieldCount> fields_;
};

}  // namespace converter
