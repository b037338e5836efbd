// The conversion of one billing code, shared by the dialogue and the batch
// command: the key count, the walk over the key records, the selection
// of every live key's address record, its export line and the final empty
// line. The files are opened, and closed, by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "converter/address_file.hpp"
#include "converter/export_file.hpp"
#include "converter/key_index.hpp"

namespace converter {

// What became of one key record of the walk.
enum class KeyOutcome {
  kExported,
  kPointerNotAbove2,  // not live: the address pointer is 2 or less
  kDeleted,           // not live: the name begins with "||||||"
  kPastAddressFile,   // the address record lies wholly or partly beyond
                      // the end of NAME.ADD, and its missing bytes, read
                      // as zero, fail the selection rule
  kControlByte,       // the address record holds a control byte
};

// One key record visited by the walk, as the observer sees it. The views
// hold until the next record is read.
struct KeyVisit {
  std::int32_t record_number = 0;  // 2..key count
  std::string_view key_name;       // 12 bytes, code page 437
  std::int16_t address_pointer = 0;
  KeyOutcome outcome = KeyOutcome::kPointerNotAbove2;
  // Live keys only: how many bytes of the address record NAME.ADD holds
  // (0..128), and the fields as read (missing bytes as zeros).
  std::size_t address_bytes_present = 0;
  AddressFields fields{};
  // kControlByte and kPastAddressFile: where the selection rule stopped.
  std::optional<ControlByte> control_byte;
};

// Told of the walk as it goes, in key order.
class ConversionObserver {
 public:
  virtual ~ConversionObserver() = default;
  // The key count has been read (also when it ends the conversion).
  virtual void KeyCountRead(std::int16_t /*key_count*/) {}
  // An export line has just gone to the sink for this record.
  virtual void Exported(const AddressFields& /*fields*/) {}
  // Every key record visited, once its outcome is known (after Exported).
  virtual void Visited(const KeyVisit& /*visit*/) {}
};

enum class ConversionEnd {
  kFileEmpty,  // the key count is below 2: no key record was read, and
               // nothing went to the sink
  kComplete,   // every key was walked and the final empty line written
};

// Reads the key count; below 2, ends at once. Otherwise visits key records
// 2 to the key count in ascending order: each live key's address record is
// read and, when it passes the selection rule, its export line goes to
// `sink` before the next key record is read. Then the sink's final empty
// line.
ConversionEnd Convert(KeyIndexFile& keys, AddressFile& addresses,
                      ExportSink& sink, ConversionObserver& observer);

}  // namespace converter
