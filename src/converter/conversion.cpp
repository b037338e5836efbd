// The key walk with the selection rule, from the key count to the final
// empty line.
#include "converter/conversion.hpp"

#include <utility>

#include "converter/file_numbers.hpp"

namespace converter {
namespace {

// Tells a real control byte from the zeros that pad a short record, by comparing its offset with
// the count of bytes the file holds. With 100 bytes present, a stop at offset 40 is kControlByte
// and one at offset 100 is kBeyondAddressFile.
KeyOutcome NotExportedBecause(const ControlByte& control_byte,
                              std::size_t bytes_present) {
  // A zero byte that the file does not hold is the end of the file, not
  // the record's content.
  return control_byte.record_offset >= bytes_present
             ? KeyOutcome::kBeyondAddressFile
             : KeyOutcome::kControlByte;
}

std::int16_t FileNumberOf(Input input) {
  return input == Input::kKeyIndex ? kKeyIndexFileNumber : kAddressFileNumber;
}

}  // namespace

ConversionInputs::ConversionInputs(services::files::Os& os,
                                   services::files::HostPath folder,
                                   const std::string& billing_code)
    : files_(os, std::move(folder)),
      keys_(files_, billing_code, InputAccess::kReadOnly),
      addresses_(files_, billing_code, InputAccess::kReadOnly) {}

services::files::HostPath ConversionInputs::PathOf(Input input) const {
  return files_.HostPathOf(FileNumberOf(input))
      .value_or(services::files::HostPath());
}

std::uint64_t ConversionInputs::SizeOf(Input input) const {
  return files_.HostStatusOf(FileNumberOf(input))
      .value_or(services::files::FileStatus{})
      .size;
}

std::size_t ConversionInputs::ReadBytes(Input input, std::uint64_t offset,
                                        std::span<char> into) {
  return files_.ReadBytes(FileNumberOf(input), offset, into);
}

// The keys must be held first, because the largest live pointer found in them decides how much of
// the address file is read.
void ConversionInputs::HoldWalkedRecords(InputRooms& rooms) {
  constexpr std::uint64_t kLastRecordReached = 32767;
  files_.HoldFront(kKeyIndexFileNumber, kLastRecordReached * kKeyRecordLength,
                   &rooms.keys);
  // Never negative, so the cast below cannot wrap; 0, when no key is live, asks for no address
  // bytes. A largest pointer of 40 asks for 40 times kAddressRecordLength bytes, records 1 to 40.
  const std::int16_t reached =
      LargestLivePointer(files_.HeldFront(kKeyIndexFileNumber));
  files_.HoldFront(kAddressFileNumber,
                   static_cast<std::uint64_t>(reached) * kAddressRecordLength,
                   &rooms.addresses);
}

std::string_view ConversionInputs::Held(Input input, bool* ends_file) const {
  return files_.HeldFront(FileNumberOf(input), ends_file);
}

ConversionEnd Convert(KeyIndexFile& keys, AddressFile& addresses,
                      ExportSink& sink, ConversionObserver& observer) {
  const std::int16_t key_count = keys.ReadKeyCount();
  observer.KeyCountRead(key_count);
  // The count is signed, so a negative one ends here too. The return skips Finish, so not even the
  // final empty line reaches the sink.
  if (key_count < 2) return ConversionEnd::kFileEmpty;

  // A wider counter, so that a key count of 32767 ends the walk instead of
  // wrapping around.
  for (std::int32_t n = 2; n <= key_count; ++n) {
    const KeyRecord key = keys.ReadKey(n);
    KeyVisit visit;
    visit.record_number = n;
    visit.key_name = key.name;
    visit.address_pointer = key.address_pointer;
    visit.key_bytes_present = key.bytes_present;
    visit.key_stored = key.stored;
    // The two cases that are not live go on to the next key without an address read; the break of
    // a live key leaves only the switch, so the pointer is at least 3 from there on.
    switch (ClassifyKey(key.address_pointer, key.name)) {
      case KeyState::kPointerNotAbove2:
        visit.outcome = KeyOutcome::kPointerNotAbove2;
        if (observer.Visited(visit) == WalkStep::kStop) {
          return ConversionEnd::kStopped;
        }
        continue;
      case KeyState::kDeleted:
        visit.outcome = KeyOutcome::kDeleted;
        if (observer.Visited(visit) == WalkStep::kStop) {
          return ConversionEnd::kStopped;
        }
        continue;
      case KeyState::kLive:
        break;
    }
    visit.address_bytes_present = addresses.Read(key.address_pointer);
    visit.fields = addresses.fields();
    visit.control_byte = FindControlByte(visit.fields);
    if (visit.control_byte) {
      visit.outcome =
          NotExportedBecause(*visit.control_byte, visit.address_bytes_present);
    } else {
      visit.outcome = KeyOutcome::kExported;
      // The sink comes first: if writing throws, the observer is not told of an export that did
      // not complete.
      sink.WriteLine(visit.fields);
      observer.Exported(visit.fields);
    }
    // A stop here keeps the line already handed to the sink but leaves out the final empty line.
    if (observer.Visited(visit) == WalkStep::kStop) {
      return ConversionEnd::kStopped;
    }
  }
  sink.Finish();
  return ConversionEnd::kComplete;
}

}  // namespace converter
