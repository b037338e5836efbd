// One open file of the file table, shared by the table's record part and
// its sequential output part. Internal to services/files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "services/files/dos_names.hpp"
#include "services/files/file_table.hpp"
#include "services/files/os.hpp"

namespace services::files {

enum class FileMode {
  kRecord,  // "R": read and write, a missing file created empty
  kInput,   // "I": records read only, a missing file an error
  kOutput,  // "O": sequential output
};

// Both record modes read records into the entry's buffer.
constexpr bool HoldsRecords(FileMode mode) { return mode != FileMode::kOutput; }

struct FileTable::Entry {
  std::int16_t file_number = 0;
  FileMode mode = FileMode::kRecord;
  DeviceName device = DeviceName::kNone;  // a device has no host file
  int fd = -1;                            // -1 for a device
  std::size_t record_length = 0;  // bytes; 1 for a device, 0 for an output
                                  // file on disk (it has no record)
  // The record last read: its buffer is exactly record_length bytes;
  // fields bound to it share it and keep it after the table lets go. Null
  // for an output file on disk.
  std::shared_ptr<RecordWindow> record;
  HostPath host_path;  // for error details
  FileStatus status;   // of the open host file, from the open's check
  // The file's first bytes as HoldFront read them, served from memory:
  // in `own_front`, or in the room HoldFront was given. `front_ends_file`:
  // the file held no more when they were read.
  bool front_held = false;
  std::unique_ptr<char[]> own_front;
  const char* front = nullptr;
  std::size_t front_size = 0;
  bool front_ends_file = false;
};

}  // namespace services::files
