// A file that takes its target's place only when it is complete: the bytes
// go, buffered, to a new temporary file beside the target, which is put in
// place in one rename. Until then the target is untouched; a file never
// committed is removed. Several files (the forms of one export) can be put
// in place together: all of them, or none (CommitTogether). A character
// device or FIFO is written directly instead: nothing there is replaced.
// Reaches the host only through Os.
//
// The temporary file is named ".addrexport-" and six letters or digits,
// made readable by its owner only, and locked (flock) for as long as it is
// open, so that a later run can tell a killed run's leftover from a file
// still being written (IsTemporaryName, RemoveStaleTemporaries).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/files/file_error.hpp"
#include "services/files/os.hpp"
#include "services/files/output_target.hpp"

namespace services::files {

// The folders that files were renamed into, whose flush waits until the
// last rename of a run: one flush of a folder then makes every name put in
// it durable, however many files went there. Safe to share among threads.
class FolderSyncs {
 public:
  void Add(std::string folder);
  // Flushes every folder added since the last call, each once, all of them
  // even when one fails; the first that could not be flushed (a folder
  // that cannot be flushed, EINVAL, has nothing to flush: no error).
  std::optional<FileError> SyncAll(Os& os);

 private:
  std::mutex mutex_;
  std::set<std::string> folders_;
};

class AtomicFile {
 public:
  // How much is gathered before it is handed to the file system.
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  // Judges `target` (JudgeTarget) and opens what it calls for: a refused
  // target raises FileError kCreate with the refusal's errno.
  AtomicFile(Os& os, const HostPath& target, RenameMode mode);
  // For a target judged already (never kRefused). The temporary file's
  // create, or a device's open, raising FileError kCreate.
  AtomicFile(Os& os, const OutputTarget& target, RenameMode mode);
  // Removes the temporary file unless committed. Never throws.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Adds bytes at the end. A write the file system refuses raises FileError
  // kWrite (61 when the disk takes nothing more).
  void Append(std::string_view bytes);

  // Puts the file in place:
  //   step                               on failure
  //   write what is gathered, give the   FileError kWrite (kReplace for the
  //     target's owner and mode, fsync     owner); target as it was; where
  //                                        the host sets no owners or modes
  //                                        (ModesUnsupported), the file goes
  //                                        on with those it was given, and
  //                                        TakeFoldersWithoutModes names
  //                                        its folder
  //   rename over the target             FileError kReplace; target as it was
  //   close                              FileError kWrite; target as it was
  //   fsync the target's folder          returned: the file is in place, but
  //                                        its name may not be on the device
  // A folder that cannot be flushed (EINVAL) has nothing to flush: no error.
  std::optional<FileError> Commit();

  // The name given, and the file written (a symbolic link followed).
  const HostPath& target() const { return target_; }
  const HostPath& written() const { return written_; }
  bool direct() const { return direct_; }

 private:
  friend std::optional<FileError> CommitTogether(
      std::span<AtomicFile* const> files, FolderSyncs* later);
  void Open(const OutputTarget& target);
  void WriteBuffer();
  // The steps of a commit, each undone by the next failing one.
  void Seal();
  void Place();
  void Unplace() noexcept;
  void CloseFile();
  void Settle() noexcept;

  Os& os_;
  HostPath target_;
  HostPath written_;
  HostPath temporary_;
  RenameMode mode_;
  bool direct_ = false;
  bool replaces_ = false;  // a file stands there: exchanged with it
  FileStatus existing_;
  int fd_ = -1;
  bool placed_ = false;
  bool exchanged_ = false;  // placed by an exchange: the old file is at
                            // the temporary name until Settle
  bool committed_ = false;
  std::string buffer_;
};

// Puts every file in place, or none: each is written and flushed first;
// then each is put in place, and when one fails, the ones placed before it
// are put back (a replaced file by a second exchange, a new one removed),
// and the failure is raised. The folders are flushed once each at the end,
// or, given `later`, handed to it to be flushed by its SyncAll; a folder
// that could not be flushed is returned. Files written directly are not
// undone.
std::optional<FileError> CommitTogether(std::span<AtomicFile* const> files,
                                        FolderSyncs* later = nullptr);

// The folders where a file was put in place without the owner or the
// permissions it was to have, because the host sets none there
// (ModesUnsupported: FAT through FUSE, say): each once, in the order met,
// since the last call. Safe from any thread, and shared by the whole
// process: a run takes them at its start (to forget an earlier run's) and
// at its end.
std::vector<std::string> TakeFoldersWithoutModes();

// Whether `name` (a name in a folder, no path) is one this program gives a
// temporary file.
bool IsTemporaryName(std::string_view name);

// A fresh temporary name: ".addrexport-" and six letters drawn at random,
// the same length whatever the target's.
std::string TemporaryName();

// Removes, in `folder`, every temporary file of this program that was
// changed last before `older_than_ns` and that no running process holds
// locked; nothing else. The names removed, in the order found.
std::vector<std::string> RemoveStaleTemporaries(Os& os, const HostPath& folder,
                                                std::int64_t older_than_ns);

}  // namespace services::files
