// The temporary file of the database, SQLite's way into it, FILE judged
// as SQLite sees it, and the commit by naming or rename.
#include "batch/database/database_file.hpp"

#include <fcntl.h>
#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "services/files/atomic_file.hpp"
#include "services/files/output_target.hpp"

namespace batch {
namespace {

using services::files::FileStatus;
using services::files::HostPath;
using services::files::NodeKind;
using services::files::OsResult;
using services::files::RenameMode;
using services::files::TargetWay;

// The name of a file that has none: a link to it that the process's
// descriptor table makes.
constexpr std::string_view kDescriptorFolder = "/proc/self/fd/";

// SQLite's own VFS under another name, taking a file's name as given: it
// would follow the link above to a name that does not exist.
constexpr const char* kVfsName = "addrexport-as-named";

int FullPathnameAsGiven(sqlite3_vfs* /*vfs*/, const char* name, int size,
                        char* out) {
  const std::size_t length = std::strlen(name);
  if (length + 1 > static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

// SQLite opens a database with O_NOFOLLOW, which the link above refuses;
// its open system call is replaced by one that lets such a link be
// followed and passes every other open on as it is.
using OpenCall = int (*)(const char*, int, int);
OpenCall g_sqlite_open = nullptr;

int OpenFollowingDescriptors(const char* path, int flags, int mode) {
  if (std::string_view(path).starts_with(kDescriptorFolder)) {
    flags &= ~O_NOFOLLOW;
  }
  return g_sqlite_open(path, flags, mode);
}

void RegisterVfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    static sqlite3_vfs vfs = *sqlite3_vfs_find(nullptr);
    g_sqlite_open =
        reinterpret_cast<OpenCall>(vfs.xGetSystemCall(&vfs, "open"));
    vfs.xSetSystemCall(
        &vfs, "open",
        reinterpret_cast<sqlite3_syscall_ptr>(OpenFollowingDescriptors));
    vfs.zName = kVfsName;
    vfs.xFullPathname = FullPathnameAsGiven;
    sqlite3_vfs_register(&vfs, 0);
  });
}

// SQLite counts every allocation under one lock unless told not to before
// it starts; with pieces of the database built on many threads at once,
// that lock would be the run's bottleneck. Nothing here reads the counts.
void ConfigureSqlite() {
  static std::once_flag once;
  std::call_once(once,
                 [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// How often a taken hidden name is stepped over before the make is given
// up.
constexpr int kNameTries = 100;

// SQLite's locks on a database, as its unix VFS takes them: record locks
// (fcntl) on the PENDING byte at 1 GiB, the RESERVED byte after it and the
// 510 bytes of the SHARED range after that. A reader holds a read lock on
// the SHARED range for its transaction, a connection in WAL mode for as
// long as it is open; a writer write locks besides.
constexpr std::uint64_t kPendingByte = 0x40000000;
constexpr std::uint64_t kLockBytes = 2 + 510;
constexpr std::chrono::milliseconds kHeldPoll{50};

// The first bytes of a rollback journal, and of a write-ahead log (its
// last byte 0x82 or 0x83, the byte order of its checksums).
constexpr std::array<unsigned char, 8> kJournalMagic = {0xD9, 0xD5, 0x05, 0xF9,
                                                        0x20, 0xA1, 0x63, 0xD7};
constexpr std::array<unsigned char, 3> kWalMagic = {0x37, 0x7F, 0x06};
constexpr std::size_t kWalHeaderBytes = 32;
constexpr std::size_t kWalFrameHeaderBytes = 24;

[[noreturn]] void FailFile(int host_errno, const std::string& doing,
                           const std::string& path) {
  throw DatabaseError(
      host_errno == EEXIST ? DatabaseError::Kind::kExists
                           : DatabaseError::Kind::kFile,
      host_errno,
      "cannot " + doing + " " + path + ": " + std::strerror(host_errno));
}

[[noreturn]] void Refuse(const std::string& why) {
  throw DatabaseError(DatabaseError::Kind::kRefused, 0, why);
}

// Why FILE cannot take a database, as JudgeTarget found it (a folder, a
// node, a link to nothing, a read-only file): the words after its name.
std::string NoDatabaseFile(const services::files::OutputTarget& judged) {
  if (judged.way == TargetWay::kRefused && judged.refusal_errno == EACCES) {
    return "it " + judged.refusal + ", and is never replaced, --force or not";
  }
  const std::string what =
      judged.way == TargetWay::kDirect
          ? std::string("is ") +
                services::files::NodeWords(judged.existing.node)
          : judged.refusal;
  return "it " + what +
         "; a database needs a regular file, and no device, FIFO or socket "
         "is ever replaced by one, --force or not";
}

// A descriptor closed when it goes.
class HeldDescriptor {
 public:
  HeldDescriptor(services::files::Os& os, int fd) : os_(os), fd_(fd) {}
  ~HeldDescriptor() {
    if (fd_ >= 0) (void)os_.Close(fd_);
  }
  HeldDescriptor(const HeldDescriptor&) = delete;
  HeldDescriptor& operator=(const HeldDescriptor&) = delete;
  int fd() const { return fd_; }

 private:
  services::files::Os& os_;
  int fd_;
};

// The first bytes of the regular file `path`, as many as `into` takes or
// it has, and its size: none when nothing or no regular file stands there;
// the errno when it cannot be read.
struct Head {
  std::size_t read = 0;
  std::uint64_t size = 0;
  int error = 0;
};
std::optional<Head> HeadOf(services::files::Os& os, const HostPath& path,
                           std::span<char> into) {
  const OsResult<int> path_fd = os.OpenPath(path);
  if (!path_fd.ok()) {
    if (path_fd.error == ENOENT || path_fd.error == ENOTDIR) {
      return std::nullopt;
    }
    return Head{0, 0, path_fd.error};
  }
  const HeldDescriptor held(os, path_fd.value);
  const OsResult<FileStatus> status = os.FStat(path_fd.value);
  if (!status.ok()) return Head{0, 0, status.error};
  if (status.value.node != NodeKind::kRegular) return std::nullopt;
  Head head{0, status.value.size, 0};
  if (head.size == 0) return head;
  const OsResult<int> opened =
      os.Reopen(path_fd.value, services::files::Access::kReadOnly);
  if (!opened.ok()) return Head{0, head.size, opened.error};
  const HeldDescriptor file(os, opened.value);
  while (head.read < into.size()) {
    const OsResult<std::size_t> got =
        os.PRead(opened.value, into.subspan(head.read), head.read);
    if (!got.ok()) return Head{head.read, head.size, got.error};
    if (got.value == 0) break;
    head.read += got.value;
  }
  return head;
}

bool Begins(std::span<const char> bytes, std::span<const unsigned char> with) {
  if (bytes.size() < with.size()) return false;
  for (std::size_t i = 0; i < with.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) != with[i]) return false;
  }
  return true;
}

// The 32-bit big-endian number at `at`.
std::uint32_t BigEndianAt(std::span<const char> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// What to do about a file SQLite left, in words.
std::string FinishItsWork(const std::string& database) {
  return "; open " + database + " once with sqlite3 (sqlite3 " + database +
         " .tables) so that SQLite finishes its work, then run again";
}

}  // namespace

std::optional<std::string> SqliteLeftBeside(services::files::Os& os,
                                            const HostPath& database) {
  const std::string journal = database.str() + "-journal";
  std::array<char, kWalHeaderBytes> bytes{};
  if (const std::optional<Head> head = HeadOf(os, HostPath(journal), bytes)) {
    if (head->error != 0) {
      return journal + " cannot be read (" + std::strerror(head->error) +
             "), and SQLite may roll it back into the new database" +
             FinishItsWork(database.str());
    }
    if (Begins(std::span(bytes).first(head->read), kJournalMagic)) {
      return journal +
             " is a transaction another SQLite program left unfinished, "
             "which SQLite would roll back into the new database" +
             FinishItsWork(database.str());
    }
  }
  const std::string wal = database.str() + "-wal";
  bytes.fill(0);
  if (const std::optional<Head> head = HeadOf(os, HostPath(wal), bytes)) {
    const std::uint32_t page_size =
        head->read == bytes.size() ? BigEndianAt(bytes, 8) : 0;
    const bool frames =
        Begins(std::span(bytes).first(head->read), kWalMagic) &&
        (bytes[3] == '\x82' || bytes[3] == '\x83') && page_size >= 512 &&
        page_size <= 65536 && (page_size & (page_size - 1)) == 0 &&
        head->size >= kWalHeaderBytes + kWalFrameHeaderBytes + page_size;
    if (head->error != 0) {
      return wal + " cannot be read (" + std::strerror(head->error) +
             "), and SQLite may apply it to the new database" +
             FinishItsWork(database.str());
    }
    if (frames) {
      return wal +
             " holds changes another SQLite program has not written "
             "into " +
             database.str() +
             " yet, which SQLite would apply to the new database" +
             FinishItsWork(database.str());
    }
  }
  return std::nullopt;
}

DatabaseFile::DatabaseFile(services::files::Os& os, HostPath target,
                           RenameMode mode, Temporary temporary)
    : os_(os), given_(std::move(target)), target_(given_), mode_(mode) {
  ConfigureSqlite();
  (void)Judge();
  folder_ = services::files::SplitHostPath(target_.str()).folder;
  MakeTemporary(temporary);
}

DatabaseFile::DatabaseFile(services::files::Os& os, const HostPath& folder,
                           Temporary temporary)
    : os_(os), folder_(folder.str()) {
  ConfigureSqlite();
  MakeTemporary(temporary);
}

void DatabaseFile::MakeTemporary(Temporary temporary) {
  if (temporary == Temporary::kNamelessIfPossible) {
    const OsResult<int> made = os_.CreateNameless(HostPath(folder_));
    if (made.ok()) {
      fd_ = made.value;
      nameless_ = true;
      sqlite_name_ = std::string(kDescriptorFolder) + std::to_string(fd_);
      RegisterVfs();
      return;
    }
    if (made.error != EOPNOTSUPP) {
      FailFile(made.error, "create a file in", folder_.empty() ? "." : folder_);
    }
  }
  temporary_ = MakeHiddenName(
      [this](const HostPath& name) {
        const OsResult<int> made =
            os_.Create(name, services::files::Access::kReadWrite);
        if (made.ok()) fd_ = made.value;
        return made.error;
      },
      "create");
  // Locked while it is written, as every temporary of a run is, so that a
  // run started meanwhile does not take it for one a killed run left.
  if (const int error = os_.LockExclusive(fd_); error != 0) {
    (void)os_.Close(std::exchange(fd_, -1));
    (void)os_.Remove(temporary_);
    FailFile(error, "create", temporary_.str());
  }
  // SQLite reads a name that begins "file:" as a URI; a relative name
  // gets "./" before it, so that no folder's name can read as one.
  sqlite_name_ = temporary_.str();
  if (!sqlite_name_.starts_with('/')) sqlite_name_.insert(0, "./");
}

DatabaseFile::~DatabaseFile() {
  if (fd_ >= 0) (void)os_.Close(fd_);
  if (!committed_ && !temporary_.empty()) (void)os_.Remove(temporary_);
}

const char* DatabaseFile::sqlite_vfs() const {
  return nameless_ ? kVfsName : nullptr;
}

template <typename Make>
HostPath DatabaseFile::MakeHiddenName(Make make, const char* doing) {
  for (int attempt = 0;; ++attempt) {
    HostPath name(services::files::JoinHostPath(
        folder_, services::files::TemporaryName()));
    const int error = make(name);
    if (error == 0) return name;
    if (error != EEXIST || attempt + 1 == kNameTries) {
      FailFile(error, doing, name.str());
    }
  }
}

bool DatabaseFile::Judge() {
  const services::files::OutputTarget judged =
      services::files::JudgeTarget(os_, given_);
  switch (judged.way) {
    case TargetWay::kRefused:
      if (judged.refusal.empty()) {
        FailFile(judged.refusal_errno, "create", given_.str());
      }
      Refuse(NoDatabaseFile(judged));
    case TargetWay::kDirect:
      Refuse(NoDatabaseFile(judged));
    case TargetWay::kReplace:
      if (mode_ == RenameMode::kNoReplace) {
        FailFile(EEXIST, "create", given_.str());
      }
      break;
    case TargetWay::kNew:
      break;
  }
  if (!judged_) {
    target_ = judged.written;
    judged_ = true;
  } else if (judged.written != target_) {
    // Judged again at the commit: still the file it was.
    Refuse("it names another file than when the run began; run again");
  }
  for (const HostPath* name : {&target_, &given_}) {
    if (std::optional<std::string> left = SqliteLeftBeside(os_, *name)) {
      Refuse(*left);
    }
    if (target_ == given_) break;
  }
  return judged.way == TargetWay::kReplace;
}

int DatabaseFile::HoldAgainstSqlite() {
  const OsResult<int> path_fd = os_.OpenPath(target_);
  if (!path_fd.ok()) FailFile(path_fd.error, "open", target_.str());
  OsResult<int> opened =
      os_.Reopen(path_fd.value, services::files::Access::kReadWrite);
  if (!opened.ok() && (opened.error == EACCES || opened.error == EPERM ||
                       opened.error == EROFS)) {
    // A file this user may not write: its locks can be looked for, not
    // taken.
    opened = os_.Reopen(path_fd.value, services::files::Access::kReadOnly);
  }
  (void)os_.Close(path_fd.value);
  if (!opened.ok()) FailFile(opened.error, "open", target_.str());
  const auto until = std::chrono::steady_clock::now() + kHeldWait;
  for (;;) {
    const int error = os_.LockRange(opened.value, kPendingByte, kLockBytes);
    if (error == 0) return opened.value;
    if (error != EAGAIN || std::chrono::steady_clock::now() >= until) {
      (void)os_.Close(opened.value);
      if (error != EAGAIN) FailFile(error, "lock", target_.str());
      Refuse(
          "another program holds it open (SQLite's lock on it, to read or "
          "to write) and did not let go of it within " +
          std::to_string(kHeldWait.count() / 1000) +
          " seconds; it is not replaced under that program: close it, then "
          "run again");
    }
    std::this_thread::sleep_for(kHeldPoll);
  }
}

void DatabaseFile::Commit() {
  if (const int error = os_.Sync(fd_); error != 0) {
    FailFile(error, "write", target_.str());
  }
  // FILE as SQLite sees it, right before it is replaced: a program that
  // holds it open is waited for, then locked out, and what SQLite might
  // have left meanwhile is looked for again under that lock.
  const HeldDescriptor held(os_, Judge() ? HoldAgainstSqlite() : -1);
  if (held.fd() >= 0) {
    if (std::optional<std::string> left = SqliteLeftBeside(os_, target_)) {
      Refuse(*left);
    }
  }
  if (nameless_ && mode_ == RenameMode::kNoReplace) {
    // A name never replaces anything: FILE appears whole, or not at all.
    if (const int error = os_.Name(fd_, target_); error != 0) {
      FailFile(error, "create", target_.str());
    }
  } else {
    if (nameless_) {
      // A name beside FILE for the moment of the rename.
      temporary_ = MakeHiddenName(
          [this](const HostPath& name) { return os_.Name(fd_, name); }, "name");
    }
    if (const int error = os_.Rename(temporary_, target_, mode_); error != 0) {
      FailFile(error, "replace", target_.str());
    }
  }
  committed_ = true;
  // The new name on the device too; a file system that cannot flush a
  // folder (EINVAL) has nothing to flush.
  const int error = os_.SyncDirectory(HostPath(folder_));
  if (error != 0 && error != EINVAL) {
    FailFile(error, "write the folder of", target_.str());
  }
}

}  // namespace batch
