// The key index file NAME.KEY: 57-byte records, record 1 the header whose
// pointer field holds the key count; the walk over key records 2 to the key
// count, handing on the address pointer of every live key.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "services/files/file_table.hpp"

namespace converter {

inline constexpr int kKeyRecordLength = 57;
// The first six bytes of a deleted key's name.
inline constexpr std::string_view kDeletedKeyMarker = "||||||";

// A key is live when its address pointer is above 2 (signed) and its name
// does not begin with the deleted-key marker.
bool IsLiveKey(std::int16_t address_pointer, std::string_view key_name);

class KeyIndexFile {
 public:
  // Opens NAME.KEY as file 3 in record mode and binds its nine fields.
  KeyIndexFile(services::files::FileTable& files,
               const std::string& billing_code);

  // Reads the header record; its pointer field is the key count.
  std::int16_t ReadKeyCount();

  // Visits key records 2 to key_count in ascending order and calls
  // `live_key` with the address pointer (3..32767) of each live key, before
  // the next key record is read.
  void Walk(std::int16_t key_count,
            const std::function<void(std::int16_t)>& live_key);

 private:
  services::files::FileTable& files_;
  services::files::Field name_;
  services::files::Field pointer_;
  // The seven fields after the pointer are bound but never read.
  std::array<services::files::Field, 7> unnamed_;
};

}  // namespace converter
