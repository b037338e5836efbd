// The key index file NAME.KEY: 57-byte records, record 1 the header whose
// pointer field holds the key count, records 2 to the key count the keys,
// each with a key name and the address pointer of its address record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "converter/input_access.hpp"
#include "services/files/file_table.hpp"

namespace converter {

inline constexpr int kKeyRecordLength = 57;
// The first six bytes of a deleted key's name.
inline constexpr std::string_view kDeletedKeyMarker = "||||||";

// Why a key record is, or is not, a live key.
enum class KeyState {
  kLive,
  kPointerNotAbove2,  // the address pointer is 2 or less (signed)
  kDeleted,           // the name begins with the deleted-key marker
};

// A key is live when its address pointer is above 2 (signed) and its name
// does not begin with the deleted-key marker. The name is looked at only
// for a pointer above 2.
KeyState ClassifyKey(std::int16_t address_pointer, std::string_view key_name);

// The largest address pointer of a live key among key records 2 to the key
// count, as `front` (the first bytes of NAME.KEY, record 1 first) holds
// them, missing bytes as zeros; 0 when there is none. What the walk of
// these records can ask of NAME.ADD reaches no further.
std::int16_t LargestLivePointer(std::string_view front);

// One key record as read: views into the record buffer, valid until the
// next read.
struct KeyRecord {
  std::string_view name;  // the 12-byte key name
  std::int16_t address_pointer = 0;
  // How many of the record's 57 bytes the file holds; the rest read as
  // zero bytes.
  std::size_t bytes_present = 0;
  // The record's bytes the file holds, all its fields (bytes_present of
  // them), for a caller that keeps a key record as it is stored.
  std::string_view stored;
};

class KeyIndexFile {
 public:
  // Opens NAME.KEY as file 3 in record mode and binds its nine fields.
  KeyIndexFile(services::files::FileTable& files,
               const std::string& billing_code,
               InputAccess access = InputAccess::kOpenOrCreate);

  // Reads the header record; its pointer field is the key count.
  std::int16_t ReadKeyCount();

  // Reads key record `record_number` (2..32767).
  KeyRecord ReadKey(std::int32_t record_number);

 private:
  services::files::FileTable& files_;
  services::files::Field name_;
  services::files::Field pointer_;
  // The seven fields after the pointer are bound but never read.
  std::array<services::files::Field, 7> unnamed_;
};

}  // namespace converter
