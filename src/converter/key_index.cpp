// Opening the key index file, reading the key count and the key records.
#include "converter/key_index.hpp"

#include <algorithm>
#include <array>

#include "converter/file_numbers.hpp"
#include "converter/statements.hpp"

namespace converter {

// The pointer is tested first, so a key with pointer 2 and a marked name is kPointerNotAbove2, not
// kDeleted. Negative pointers fail the same test.
KeyState ClassifyKey(std::int16_t address_pointer, std::string_view key_name) {
  if (address_pointer <= 2) return KeyState::kPointerNotAbove2;
  if (key_name.starts_with(kDeletedKeyMarker)) return KeyState::kDeleted;
  return KeyState::kLive;
}

// Applies the walk's own key count and live-key rule to bytes in memory, so no live key in them
// points past the result.
std::int16_t LargestLivePointer(std::string_view front) {
  constexpr std::size_t kLength = kKeyRecordLength;
  // Record `n` (1-based) as the front holds it, missing bytes as zeros.
  std::array<char, kLength> cut{};
  // The view points into front for a whole record and into cut otherwise; the next incomplete
  // record overwrites cut, so each view must be used before the next call.
  const auto record = [&](std::size_t n) -> std::string_view {
    const std::size_t offset = (n - 1) * kLength;
    // With a front of 130 bytes, record 2 (bytes 57 to 113) is viewed in place; record 3 starts at
    // 114, so its 16 bytes are copied and 41 zeros follow.
    if (offset + kLength <= front.size()) return front.substr(offset, kLength);
    cut.fill('\0');
    if (offset < front.size()) front.copy(cut.data(), kLength, offset);
    return std::string_view(cut.data(), kLength);
  };
  const auto pointer_of = [](std::string_view bytes) {
    return services::files::DecodeInteger({}, bytes.substr(12, 2));
  };
  const std::int16_t key_count = pointer_of(record(1));
  // Past the front every record reads as zeros: no live key.
  const std::size_t last = std::min<std::size_t>(
      key_count < 2 ? 0 : static_cast<std::size_t>(key_count),
      (front.size() + kLength - 1) / kLength);
  std::int16_t largest = 0;
  // Starts at 2 because record 1 is the header. For 130 bytes the rounded-up division gives 3, so
  // a partial last record still counts.
  for (std::size_t n = 2; n <= last; ++n) {
    const std::string_view bytes = record(n);
    const std::int16_t pointer = pointer_of(bytes);
    if (pointer > largest &&
        ClassifyKey(pointer, bytes.substr(0, 12)) == KeyState::kLive) {
      largest = pointer;
    }
  }
  return largest;
}

KeyIndexFile::KeyIndexFile(services::files::FileTable& files,
                           const std::string& billing_code, InputAccess access)
    : files_(files) {
  files_.OpenFile(At(Statement::kOpenKeyIndex), ModeText(access),
                  kKeyIndexFileNumber, billing_code + ".KEY", kKeyRecordLength);
  // The widths add up to the 57 bytes of kKeyRecordLength, and their order fixes the offsets: the
  // pointer lies at 12, where LargestLivePointer also looks for it.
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
  (void)files_.ReadRecord(At(Statement::kReadHeaderRecord), kKeyIndexFileNumber,
                          1);
  // Must be decoded before ReadKey reads another record, since both take their number from
  // pointer_.
  return services::files::DecodeInteger(At(Statement::kDecodeKeyCount),
                                        pointer_.value());
}

KeyRecord KeyIndexFile::ReadKey(std::int32_t record_number) {
  const std::size_t bytes_present = files_.ReadRecord(
      At(Statement::kReadKeyRecord), kKeyIndexFileNumber, record_number);
  // The fields are bound one after another from the record's first byte:
  // the record is the bytes from the name's first on.
  return KeyRecord{name_.value(),
                   services::files::DecodeInteger(
                       At(Statement::kDecodeAddressPointer), pointer_.value()),
                   bytes_present,
                   std::string_view(name_.value().data(), bytes_present)};
}

}  // namespace converter
