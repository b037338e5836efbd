// The one seam between the file services and the operating system: every
// host call the file table makes goes through an Os. This header calls
// nothing itself; PosixOs is the real one, tests wrap it to inject faults.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace services::files {

// A path as the host file system sees it: UTF-8 bytes, "/" between
// directories. DOS names (code page 437, "\" or "/") become one only through
// dos_names.hpp, so a name that skipped the conversion does not compile.
class HostPath {
 public:
  HostPath() = default;
  explicit HostPath(std::string utf8) : utf8_(std::move(utf8)) {}
  const std::string& str() const { return utf8_; }
  const char* c_str() const { return utf8_.c_str(); }
  bool empty() const { return utf8_.empty(); }
  friend bool operator==(const HostPath&, const HostPath&) = default;

 private:
  std::string utf8_;
};

// The kinds of host call, for counting and for injecting faults by kind.
enum class OsCall {
  kOpen,             // open an existing file for reading and writing
  kCreate,           // create a file (keeping or emptying an existing one)
  kPRead,            // positioned read
  kWrite,            // write at the current position
  kClose,            // close a descriptor
  kStat,             // status of a path, following symbolic links
  kLStat,            // status of a path's own directory entry
  kFStat,            // status of an open descriptor
  kAccess,           // may the user read and write a path
  kListDirectory,    // the entry names of a directory
  kCreateNew,        // create a file that must not exist yet
  kSync,             // flush a file to the device
  kSyncDirectory,    // flush a directory's entries to the device
  kRename,           // give a file another name, atomically
  kRemove,           // remove a directory entry
  kCreateTemporary,  // create a file with no name, for reading and writing
};
inline constexpr std::array<OsCall, 16> kAllOsCalls = {
    OsCall::kOpen,           OsCall::kCreate,    OsCall::kPRead,
    OsCall::kWrite,          OsCall::kClose,     OsCall::kStat,
    OsCall::kLStat,          OsCall::kFStat,     OsCall::kAccess,
    OsCall::kListDirectory,  OsCall::kCreateNew, OsCall::kSync,
    OsCall::kSyncDirectory,  OsCall::kRename,    OsCall::kRemove,
    OsCall::kCreateTemporary};

// The outcome of a host call: `value` when `error` is 0, otherwise `error`
// is the errno the call failed with (saved right after the call).
template <typename T>
struct OsResult {
  T value{};
  int error = 0;
  bool ok() const { return error == 0; }
};

enum class FileKind { kRegular, kDirectory, kCharacterDevice, kOther };

struct FileStatus {
  FileKind kind = FileKind::kOther;
  std::uint32_t permissions = 0;  // the mode's low 12 bits (07777)
  std::uint64_t device = 0;       // with `inode`, which file it is
  std::uint64_t inode = 0;
  std::uint64_t size = 0;  // in bytes
  bool owner_may_write() const { return (permissions & 0200u) != 0; }
  // Whether two names (or links) lead to one and the same file.
  bool SameFileAs(const FileStatus& other) const {
    return device == other.device && inode == other.inode;
  }
};

// How Create treats a file that already exists.
enum class CreateMode {
  kKeepContents,  // open it as it is, for reading and writing
  kEmpty,         // cut it to 0 bytes, for writing
};

// How Rename treats a target that exists.
enum class RenameMode {
  kReplace,    // the target is replaced, atomically
  kNoReplace,  // the rename fails with EEXIST, and nothing changes
};

// Every call is made once (an interrupted call is retried inside, never a
// close). Descriptors are close-on-exec and opened without blocking, so a
// FIFO or device where a file should be cannot stop the program. Nothing
// here throws.
class Os {
 public:
  virtual ~Os() = default;

  // Opens an existing file for reading and writing; the descriptor.
  virtual OsResult<int> Open(const HostPath& path) = 0;
  // Opens an existing file for reading only; the descriptor.
  virtual OsResult<int> OpenReadOnly(const HostPath& path) = 0;
  // Creates a file with mode 0666 less the umask, never exclusively: a file
  // that exists already is opened (kKeepContents) or emptied (kEmpty).
  virtual OsResult<int> Create(const HostPath& path, CreateMode mode) = 0;
  // Reads up to into.size() bytes at byte `offset` of the file, in one
  // call; the count read (less than asked only at the end of the file).
  virtual OsResult<std::size_t> PRead(int fd, std::span<char> into,
                                      std::uint64_t offset) = 0;
  // Writes the bytes at the current position in one call; the count taken,
  // which may be fewer than asked.
  virtual OsResult<std::size_t> Write(int fd, std::string_view bytes) = 0;
  // 0, or the errno; the descriptor is released either way.
  virtual int Close(int fd) = 0;
  virtual OsResult<FileStatus> Stat(const HostPath& path) = 0;
  virtual OsResult<FileStatus> LStat(const HostPath& path) = 0;
  virtual OsResult<FileStatus> FStat(int fd) = 0;
  // 0 when the user may read and write the path, or the errno.
  virtual int AccessReadWrite(const HostPath& path) = 0;
  // The entry names of a directory, without "." and "..", in the order the
  // host gives them.
  virtual OsResult<std::vector<std::string>> ListDirectory(
      const HostPath& directory) = 0;
  // Creates a file that must not exist yet (never through a symbolic
  // link), for writing only, with mode 0666 less the umask; EEXIST when
  // the name is taken.
  virtual OsResult<int> CreateNew(const HostPath& path) = 0;
  // 0 once the file's data and status are on the device (fsync), or the
  // errno.
  virtual int Sync(int fd) = 0;
  // 0 once the directory's entries (a file renamed into it) are on the
  // device, or the errno.
  virtual int SyncDirectory(const HostPath& directory) = 0;
  // Renames `from` to `to` in one step: whoever looks sees the old target
  // or the new one, never neither. 0, or the errno.
  virtual int Rename(const HostPath& from, const HostPath& to,
                     RenameMode mode) = 0;
  // Removes the directory entry `path` (never a directory). 0, or the errno.
  virtual int Remove(const HostPath& path) = 0;
  // Creates a file in `folder` (empty: the current directory) that has no
  // name, for reading and writing: it goes when its descriptor is closed.
  virtual OsResult<int> CreateTemporary(const HostPath& folder) = 0;
};

}  // namespace services::files
