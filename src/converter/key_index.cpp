// Opening the key index file, reading the key count and the key records.
#include "converter/key_index.hpp"

#include "converter/file_numbers.hpp"
#include "converter/statements.hpp"

namespace converter {

// The order of the tests decides the result when both apply: pointer 2 with a name of "||||||"
// gives kPointerNotAbove2, while pointer 3 with that name gives kDeleted.
KeyState ClassifyKey(std::int16_t address_pointer, std::string_view key_name) {
  if (address_pointer <= 2) return KeyState::kPointerNotAbove2;
  if (key_name.starts_with(kDeletedKeyMarker)) return KeyState::kDeleted;
  return KeyState::kLive;
}

KeyIndexFile::KeyIndexFile(services::files::FileTable& files,
                           const std::string& billing_code, InputAccess access)
    : files_(files) {
  files_.OpenFile(At(Statement::kOpenKeyIndex), ModeText(access),
                  kKeyIndexFileNumber, billing_code + ".KEY", kKeyRecordLength);
  // The widths add up to the record length: 12 + 2 + 4 * 2 + 32 + 2 + 1 = 57. The pointer
  // therefore lies in bytes 13 and 14, and changing a width shifts the fields after it.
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

// The byte count is dropped because bytes the file lacks read as zero: an empty file gives a key
// count of 0.
std::int16_t KeyIndexFile::ReadKeyCount() {
  (void)files_.ReadRecord(At(Statement::kReadHeaderRecord), kKeyIndexFileNumber,
                          1);
  return services::files::DecodeInteger(At(Statement::kDecodeKeyCount),
                                        pointer_.value());
}

KeyRecord KeyIndexFile::ReadKey(std::int32_t record_number) {
  // The read must come before name_ and pointer_ are looked at, since it refills the buffer they
  // view.
  const std::size_t bytes_present = files_.ReadRecord(
      At(Statement::kReadKeyRecord), kKeyIndexFileNumber, record_number);
  return KeyRecord{name_.value(),
                   services::files::DecodeInteger(
                       At(Statement::kDecodeAddressPointer), pointer_.value()),
                   bytes_present};
}

}  // namespace converter
