// The conversion of one billing code, shared by the dialogue and the batch
// command: the key count, the walk over the key records, the selection
// of every live key's address record, its export line and the final empty
// line. The files are opened, and closed, by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "converter/address_file.hpp"
#include "converter/export_file.hpp"
#include "converter/key_index.hpp"
#include "services/files/file_table.hpp"
#include "services/files/os.hpp"

namespace converter {

// What became of one key record of the walk.
enum class KeyOutcome {
  kExported,
  kPointerNotAbove2,   // not live: the address pointer is 2 or less
  kDeleted,            // not live: the name begins with "||||||"
  kBeyondAddressFile,  // the address record lies wholly or partly beyond
                       // the end of NAME.ADD, and its missing bytes, read
                       // as zero, fail the selection rule
  kControlByte,        // the address record holds a control byte
};

// One key record visited by the walk, as the observer sees it. The views
// hold until the next record is read.
struct KeyVisit {
  std::int32_t record_number = 0;  // 2..key count
  std::string_view key_name;       // 12 bytes, code page 437
  std::int16_t address_pointer = 0;
  // How many bytes of the key record NAME.KEY holds (0..57): 0 for a
  // record past its end, which reads as zero bytes.
  std::size_t key_bytes_present = 0;
  std::string_view key_stored;  // those bytes, the key record as stored
  KeyOutcome outcome = KeyOutcome::kPointerNotAbove2;
  // Live keys only: how many bytes of the address record NAME.ADD holds
  // (0..128), and the fields as read (missing bytes as zeros).
  std::size_t address_bytes_present = 0;
  AddressFields fields{};
  // kControlByte and kBeyondAddressFile: where the selection rule stopped.
  std::optional<ControlByte> control_byte;
};

// What the observer wants after a key record: the walk goes on, or it ends
// there (the batch asked to stop).
enum class WalkStep { kGoOn, kStop };

// Told of the walk as it goes, in key order.
class ConversionObserver {
 public:
  virtual ~ConversionObserver() = default;
  // The key count has been read (also when it ends the conversion).
  virtual void KeyCountRead(std::int16_t /*key_count*/) {}
  // An export line has just gone to the sink for this record.
  virtual void Exported(const AddressFields& /*fields*/) {}
  // Every key record visited, once its outcome is known (after Exported).
  // kStop ends the walk after this record.
  virtual WalkStep Visited(const KeyVisit& /*visit*/) {
    return WalkStep::kGoOn;
  }
};

enum class ConversionEnd {
  kFileEmpty,  // the key count is below 2: no key record was read, and
               // nothing went to the sink
  kComplete,   // every key was walked and the final empty line written
  kStopped,    // the observer ended the walk: the final line not written
};

// The two inputs of a conversion, NAME.KEY and NAME.ADD, opened for
// reading only (nothing is created), as the batch converts them; closed
// when this goes.
enum class Input { kKeyIndex, kAddresses };
// The memory for the held records of both inputs, kept by one job from
// code to code (services::files::FrontRoom).
struct InputRooms {
  services::files::FrontRoom keys;
  services::files::FrontRoom addresses;
};
class ConversionInputs {
 public:
  // Opens NAME.KEY, then NAME.ADD, of `billing_code` (code page 437) in
  // `folder`; a failure raises FileError kOpen.
  ConversionInputs(services::files::Os& os, services::files::HostPath folder,
                   const std::string& billing_code);

  KeyIndexFile& keys() { return keys_; }
  AddressFile& addresses() { return addresses_; }
  // The host path an input was found under, and its size when opened.
  services::files::HostPath PathOf(Input input) const;
  std::uint64_t SizeOf(Input input) const;
  // Up to into.size() bytes of an input from `offset`, for a look at the
  // whole file (a checksum); 0 at the end. A failure raises FileError kRead.
  std::size_t ReadBytes(Input input, std::uint64_t offset,
                        std::span<char> into);
  // Reads now, in a few large reads into `rooms`, every record of the
  // inputs that the walk can reach: NAME.KEY's up to record 32767 (the key
  // count is 16-bit; the records past the key count are counted anyway),
  // NAME.ADD's up to the largest pointer of a live key. The walk takes its
  // records from them where they are held, without a copy, and ReadBytes
  // and Held serve them too, so that what is read of an input comes from
  // the host once. `rooms` must outlive the inputs' open files. A failure
  // raises FileError kRead.
  void HoldWalkedRecords(InputRooms& rooms);
  // The bytes of an input held from its start, where they are held (valid
  // until the inputs are closed); `ends_file`: whether the input holds no
  // more.
  std::string_view Held(Input input, bool* ends_file = nullptr) const;
  // Closes both; nothing is reported.
  void Close() { files_.CloseAllFiles(); }

 private:
  services::files::FileTable files_;
  KeyIndexFile keys_;
  AddressFile addresses_;
};

// Reads the key count; below 2, ends at once. Otherwise visits key records
// 2 to the key count in ascending order: each live key's address record is
// read and, when it passes the selection rule, its export line goes to
// `sink` before the next key record is read. Then the sink's final empty
// line. An observer that answers kStop ends the walk at once.
ConversionEnd Convert(KeyIndexFile& keys, AddressFile& addresses,
                      ExportSink& sink, ConversionObserver& observer);

}  // namespace converter
