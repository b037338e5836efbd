// Opening the key index file, reading the key count and walking the keys.
#include "converter/key_index.hpp"

#include <cstdint>

#include "converter/file_numbers.hpp"
#include "converter/statements.hpp"

namespace converter {

bool IsLiveKey(std::int16_t address_pointer, std::string_view key_name) {
  // The name is looked at only for a pointer above 2.
  return address_pointer > 2 && !key_name.starts_with(kDeletedKeyMarker);
}

KeyIndexFile::KeyIndexFile(services::files::FileTable& files,
                           const std::string& billing_code)
    : files_(files) {
  files_.OpenFile(At(Statement::kOpenKeyIndex), "R", kKeyIndexFileNumber,
                  billing_code + ".KEY", kKeyRecordLength);
  files_.BindFields(At(Statement::kBindKeyFields), kKeyIndexFileNumber,
                    {{12, &name_},
                     {2, &pointer_},
                     {2, &unnamed_[0]},
                     {2, &unnamed_[1]},
                     {2, &unnamed_[2]},
                     {2, &unnamed_[3]},
                     {32, &unnamed_[4]},
                     {2, &unnamed_[5]},
                     {1, &unnamed_[6]}});
}

std::int16_t KeyIndexFile::ReadKeyCount() {
  files_.ReadRecord(At(Statement::kReadHeaderRecord), kKeyIndexFileNumber, 1);
  return services::files::DecodeInteger(At(Statement::kDecodeKeyCount),
                                        pointer_.value());
}

void KeyIndexFile::Walk(std::int16_t key_count,
                        const std::function<void(std::int16_t)>& live_key) {
  // A wider counter, so that a key count of 32767 ends the walk instead of
  // wrapping around.
  for (std::int32_t n = 2; n <= key_count; ++n) {
    files_.ReadRecord(At(Statement::kReadKeyRecord), kKeyIndexFileNumber, n);
    const std::int16_t pointer = services::files::DecodeInteger(
        At(Statement::kDecodeAddressPointer), pointer_.value());
    if (IsLiveKey(pointer, name_.value())) live_key(pointer);
  }
}

}  // namespace converter
