// The one seam between the file services and the operating system: every
// host call the file table makes goes through an Os. This header calls
// nothing itself; PosixOs is the real one, tests wrap it to inject faults.
#pragma once

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// `name` in `folder`: the two joined by one "/" (none when the folder is
// empty, the current directory, or already ends in one).
inline std::string JoinHostPath(std::string_view folder,
                                std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path.append(name);
}

// A path cut at its last "/": the folder ("" for a bare name, "/" for a
// name in the root, otherwise without the slash) and the last name.
struct HostPathParts {
  std::string folder;
  std::string name;
};
inline HostPathParts SplitHostPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, slash == 0 ? 1 : slash)),
          std::string(path.substr(slash + 1))};
}

// The kinds of host call, for counting and for injecting faults by kind.
enum class OsCall {
  kOpen,             // open a name as a path only: what it is, not its data
  kReopen,           // open the file behind such a descriptor for access
  kCreate,           // create a new file, never one that exists
  kTruncate,         // cut an open file to 0 bytes
  kPRead,            // positioned read
  kWrite,            // write at the current position
  kClose,            // close a descriptor
  kStat,             // status of a path, following symbolic links
  kLStat,            // status of a path's own directory entry
  kFStat,            // status of an open descriptor
  kAccess,           // may the user read and write a path
  kListDirectory,    // the entry names of a directory
  kSync,             // flush a file to the device
  kSyncDirectory,    // flush a directory's entries to the device
  kRename,           // give a file another name, atomically
  kRemove,           // remove a directory entry
  kRealPath,         // the path with every symbolic link and "." resolved
  kLock,             // an exclusive lock on an open file, never waited for
  kChangeMode,       // an open file's owner and permissions set
  kCreateFolder,     // create a new, empty folder
  kReadStream,       // read what a pipe, FIFO or device has, waiting a while
  kLockRange,        // a write lock on bytes of an open file, never waited for
  kCreateNameless,   // create a file with no name that can be given one
  kName,             // give a file with no name its name
  kCreateTemporary,  // create a file with no name, for reading and writing
};
// Every kind, in the order of the enum (kCreateTemporary stays last).
inline constexpr std::size_t kOsCallCount =
    static_cast<std::size_t>(OsCall::kCreateTemporary) + 1;
inline constexpr std::array<OsCall, kOsCallCount> kAllOsCalls = [] {
  std::array<OsCall, kOsCallCount> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<OsCall>(i);
  return all;
}();

// The outcome of a host call: `value` when `error` is 0, otherwise `error`
// is the errno the call failed with (saved right after the call).
template <typename T>
struct OsResult {
  T value{};
  int error = 0;
  bool ok() const { return error == 0; }
};

enum class FileKind {
  kRegular,
  kDirectory,
  kCharacterDevice,
  kOther,  // a FIFO, socket, block device or symbolic link
};

// What a name stands for beyond FileKind, for judging an output's target.
enum class NodeKind {
  kRegular,
  kDirectory,
  kCharacterDevice,
  kFifo,
  kSymbolicLink,
  kBlockDevice,
  kSocket,
};

// What a node is, in words: "a folder", "a FIFO".
inline const char* NodeWords(NodeKind node) {
  switch (node) {
    case NodeKind::kRegular:
      return "a file";
    case NodeKind::kDirectory:
      return "a folder";
    case NodeKind::kCharacterDevice:
      return "a character device";
    case NodeKind::kFifo:
      return "a FIFO";
    case NodeKind::kSymbolicLink:
      return "a symbolic link";
    case NodeKind::kBlockDevice:
      return "a block device";
    case NodeKind::kSocket:
      return "a socket";
  }
  return "no file";
}

// The kind of file a node is.
inline FileKind KindOf(NodeKind node) {
  switch (node) {
    case NodeKind::kRegular:
      return FileKind::kRegular;
    case NodeKind::kDirectory:
      return FileKind::kDirectory;
    case NodeKind::kCharacterDevice:
      return FileKind::kCharacterDevice;
    case NodeKind::kFifo:
    case NodeKind::kSymbolicLink:
    case NodeKind::kBlockDevice:
    case NodeKind::kSocket:
      break;
  }
  return FileKind::kOther;
}

// Whether ChangeOwnerAndMode failing with `error` says that owners or
// permissions cannot be set there at all (the file system keeps none, as
// FAT does, or the user may not give a file away), rather than that this
// call failed: ENOSYS, EPERM, EOPNOTSUPP.
inline bool ModesUnsupported(int error) {
  return error == ENOSYS || error == EPERM || error == EOPNOTSUPP;
}

// Why a file whose owner-write bit is off is never written, in words.
inline constexpr const char kReadOnlyWords[] =
    "read-only (its owner may not write it)";

struct FileStatus {
  FileKind kind = FileKind::kOther;
  std::uint32_t permissions = 0;  // the mode's low 12 bits (07777)
  std::uint64_t device = 0;       // with `inode`, which file it is
  std::uint64_t inode = 0;
  std::uint64_t size = 0;  // in bytes
  NodeKind node = NodeKind::kRegular;
  std::uint32_t owner = 0;  // user and group IDs
  std::uint32_t group = 0;
  std::int64_t modified_ns = 0;  // the last change of the data, since 1970
  bool owner_may_write() const { return (permissions & 0200u) != 0; }
  // Whether two names (or links) lead to one and the same file.
  bool SameFileAs(const FileStatus& other) const {
    return device == other.device && inode == other.inode;
  }
};

// What a descriptor may do with the file's data.
enum class Access { kReadOnly, kWriteOnly, kReadWrite };

// How Rename treats a target that exists.
enum class RenameMode {
  kReplace,    // the target is replaced, atomically
  kNoReplace,  // the rename fails with EEXIST, and nothing changes
  // The two names trade their files in one step (both must exist): done
  // twice, everything is as before.
  kExchange,
};

// Every call is made once (an interrupted call is retried inside, never a
// close). Descriptors are close-on-exec and never become a controlling
// terminal. A name is first opened as a path only, which reaches neither
// the data nor a device's driver, so that what it is can be judged before
// anything is opened for reading or writing. Nothing here throws.
class Os {
 public:
  virtual ~Os() = default;

  // Opens what `path` names (symbolic links followed) as a path only: the
  // descriptor serves FStat, Reopen and Close, nothing else. A FIFO,
  // socket or device is not opened by this.
  virtual OsResult<int> OpenPath(const HostPath& path) = 0;
  // Opens the very file behind `path_fd` (from OpenPath) again, with
  // `access`, never by its name; `path_fd` stays open. Reads and writes of
  // the new descriptor wait until the file takes them (the open itself does
  // not wait for a device). ENOSYS when the host has no way to do this.
  virtual OsResult<int> Reopen(int path_fd, Access access) = 0;
  // Creates `path` as a new empty file with mode 0666 less the umask and
  // opens it with `access`; EEXIST when anything stands under the name (a
  // symbolic link too, whether or not it leads anywhere).
  virtual OsResult<int> Create(const HostPath& path, Access access) = 0;
  // Cuts the open file to 0 bytes; 0, or the errno.
  virtual int Truncate(int fd) = 0;
  // Reads up to into.size() bytes at byte `offset` of the file, in one
  // call; the count read (less than asked only at the end of the file).
  virtual OsResult<std::size_t> PRead(int fd, std::span<char> into,
                                      std::uint64_t offset) = 0;
  // Writes the bytes at the current position in one call; the count taken,
  // which may be fewer than asked. A write that waits for a slow device and
  // is interrupted while a break request is pending gives EINTR when it took
  // nothing (else the count it took); otherwise it goes on waiting.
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
  // The entry names of a directory that are `cp437_name` ignoring case
  // (SameNameIgnoringCase in dos_names.hpp; a name code page 437 cannot
  // write matches nothing), in no particular order. This one lists the
  // directory by ListDirectory, whose failure it returns, and compares
  // every entry (dos_names.cpp); an Os that keeps the names of a folder
  // answers from them without a listing.
  virtual OsResult<std::vector<std::string>> ListMatchingIgnoringCase(
      const HostPath& directory, std::string_view cp437_name);
  // The same, when this Os keeps the names of `directory` (a folder it has
  // listed, or lists now: a listing refused is the answer then); nothing
  // when it does not, and the host must be asked. This one keeps none.
  virtual std::optional<OsResult<std::vector<std::string>>>
  KeptMatchesIgnoringCase(const HostPath& /*directory*/,
                          std::string_view /*cp437_name*/) {
    return std::nullopt;
  }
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
  // Creates `path` as a new empty file only its owner may read or write
  // (0600), opened for writing; EEXIST as for Create. Counted as kCreate.
  virtual OsResult<int> CreateOwnerOnly(const HostPath& path) = 0;
  // The absolute path `path` stands for, every symbolic link followed
  // (realpath); ENOENT when it leads to nothing.
  virtual OsResult<std::string> RealPath(const HostPath& path) = 0;
  // Takes an exclusive lock on the open file (flock), without waiting:
  // EWOULDBLOCK when another descriptor holds one. It goes when the last
  // descriptor of the open file is closed, a killed process's too.
  virtual int LockExclusive(int fd) = 0;
  // Gives the open file the owner, group and permissions of `like`; with
  // none, the permissions a new file gets (0666 less the umask). 0, or
  // the errno. An owner that cannot be given (ModesUnsupported) does not
  // keep the permissions from being set: that errno comes back unless
  // setting them failed too.
  virtual int ChangeOwnerAndMode(int fd, const FileStatus* like) = 0;
  // Creates `path` as a new empty folder, with mode 0777 less the umask;
  // EEXIST when anything stands under the name. 0, or the errno.
  virtual int CreateFolder(const HostPath& path) = 0;
  // Reads up to into.size() bytes at the current position of a stream (a
  // pipe, a FIFO, a terminal; a file is read in order), waiting at most
  // `wait` for the first of them: the count read; 0 at the end (a pipe or
  // FIFO: every writer gone, once one was there); EAGAIN when nothing came
  // in time, which a FIFO no writer has opened yet gives each time. A
  // signal does not end the wait early.
  virtual OsResult<std::size_t> ReadStream(int fd, std::span<char> into,
                                           std::chrono::milliseconds wait) = 0;
  // Takes a write lock on the bytes [offset, offset + length) of the open
  // file, held until `fd` is closed (the lock of its open file, fcntl's
  // F_OFD_SETLK), without waiting: EAGAIN when another open file or
  // process holds a lock on any of them (the record locks SQLite takes
  // too). On a descriptor open for reading only, the locks are looked for
  // and none is taken: EAGAIN the same, or 0.
  virtual int LockRange(int fd, std::uint64_t offset, std::uint64_t length) = 0;
  // Creates a file in `folder` (empty: the current directory) that has no
  // name, for reading and writing, with mode 0666 less the umask; Name
  // gives it one, and until then it goes when its descriptor is closed.
  // EOPNOTSUPP where the file system has no such files.
  virtual OsResult<int> CreateNameless(const HostPath& folder) = 0;
  // Gives the file of `fd` (from CreateNameless) the name `path`, on the
  // same file system; EEXIST when anything stands under the name, which
  // stays as it is. 0, or the errno.
  virtual int Name(int fd, const HostPath& path) = 0;
  // Creates a file in `folder` (empty: the current directory) that has no
  // name, for reading and writing: it goes when its descriptor is closed.
  virtual OsResult<int> CreateTemporary(const HostPath& folder) = 0;
};

}  // namespace services::files
