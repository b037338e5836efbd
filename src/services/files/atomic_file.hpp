// A file that takes its target's place only when it is complete: the bytes
// go, buffered, to a new temporary file in the target's folder, which
// Commit flushes to the device and renames over the target in one step.
// Until then the target is untouched; a file never committed is removed.
// Reaches the host only through Os.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/files/file_error.hpp"
#include "services/files/os.hpp"

namespace services::files {

class AtomicFile {
 public:
  // How much is gathered before it is handed to the file system.
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  // Creates the temporary file beside `target` (".NAME.PID.N", a name no
  // one else has). `mode` says whether Commit may replace a target that
  // exists. A failing create raises FileError kCreate.
  AtomicFile(Os& os, HostPath target, RenameMode mode);
  // Removes the temporary file unless committed. Never throws.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Adds bytes at the end. A write the file system refuses raises FileError
  // kWrite (61 when the disk takes nothing more).
  void Append(std::string_view bytes);

  // Puts the file in place:
  //   step                               on failure
  //   write what is gathered, fsync,     FileError kWrite; target as it was
  //     close
  //   rename over the target             FileError kReplace; target as it was
  //   fsync the target's folder          returned: the file is in place, but
  //                                        its name may not be on the device
  // A folder that cannot be flushed (EINVAL) has nothing to flush: no error.
  std::optional<FileError> Commit();

  const HostPath& target() const { return target_; }

 private:
  void WriteBuffer();

  Os& os_;
  HostPath target_;
  HostPath temporary_;
  RenameMode mode_;
  int fd_ = -1;
  bool committed_ = false;
  std::string buffer_;
};

}  // namespace services::files
