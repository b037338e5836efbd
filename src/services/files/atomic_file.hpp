// A file that takes its target's place only when it is complete: the bytes
// go, buffered, to a new temporary file in the target's folder, which
// Commit flushes to the device and renames over the target in one step.
// Until then the target is untouched; a file never committed is removed.
// Reaches the host only through Os.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/errors/run_control.hpp"
#include "services/files/os.hpp"

namespace services::files {

class AtomicFile {
 public:
  // How much is gathered before it is handed to the file system.
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  // Creates the temporary file beside `target` (".NAME.PID.N", a name no
  // one else has). `mode` says whether Commit may replace a target that
  // exists. Raises the mapped error of the create at `at`.
  AtomicFile(Os& os, HostPath target, RenameMode mode,
             services::errors::StatementLocation at);
  // Removes the temporary file unless committed. Never throws.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Adds bytes at the end. A write the file system refuses raises its
  // mapped error (61 when the disk takes nothing more) at `at`.
  void Append(services::errors::StatementLocation at, std::string_view bytes);

  // Writes what is gathered, flushes the file to the device and closes it
  // (a failure raised at `write_at`), then renames it over the target and
  // flushes the folder (a failure raised at `replace_at`), each with the
  // mapped error of the failing call. After a failure the target is as it
  // was, or, when only the folder's flush failed, already the new file.
  void Commit(services::errors::StatementLocation write_at,
              services::errors::StatementLocation replace_at);

  const HostPath& target() const { return target_; }
  const HostPath& temporary() const { return temporary_; }
  // Bytes appended so far.
  std::uint64_t size() const { return size_; }

 private:
  void WriteBuffer(services::errors::StatementLocation at);
  [[noreturn]] void Fail(services::errors::StatementLocation at, OsCall call,
                         int host_errno, const HostPath& path);

  Os& os_;
  HostPath target_;
  HostPath temporary_;
  RenameMode mode_;
  int fd_ = -1;
  bool committed_ = false;
  std::string buffer_;
  std::uint64_t size_ = 0;
};

}  // namespace services::files
