// The temporary file of the database, SQLite's way into it, and its
// commit by link or rename. Calls open(O_TMPFILE) and linkat itself; all
// else through Os.
#include "batch/database/database_file.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "services/files/atomic_file.hpp"

namespace batch {
namespace {

using services::files::HostPath;
using services::files::OsResult;
using services::files::RenameMode;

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

[[noreturn]] void FailFile(int host_errno, const std::string& doing,
                           const std::string& path) {
  throw DatabaseError(
      host_errno == EEXIST ? DatabaseError::Kind::kExists
                           : DatabaseError::Kind::kFile,
      host_errno,
      "cannot " + doing + " " + path + ": " + std::strerror(host_errno));
}

}  // namespace

DatabaseFile::DatabaseFile(services::files::Os& os, HostPath target,
                           RenameMode mode, Temporary temporary)
    : os_(os), target_(std::move(target)), mode_(mode) {
  ConfigureSqlite();
  folder_ = services::files::SplitHostPath(target_.str()).folder;
  if (mode_ == RenameMode::kNoReplace && os_.LStat(target_).ok()) {
    FailFile(EEXIST, "create", target_.str());
  }
  if (temporary == Temporary::kNamelessIfPossible) {
    const std::string where = folder_.empty() ? "." : folder_;
    fd_ = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      FailFile(errno, "create a file in", where);
    }
  }
  if (fd_ >= 0) {
    nameless_ = true;
    sqlite_name_ = std::string(kDescriptorFolder) + std::to_string(fd_);
    RegisterVfs();
    return;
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

void DatabaseFile::LinkTo(const HostPath& name, int* error) const {
  *error = ::linkat(AT_FDCWD, sqlite_name_.c_str(), AT_FDCWD, name.c_str(),
                    AT_SYMLINK_FOLLOW) == 0
               ? 0
               : errno;
}

void DatabaseFile::Commit() {
  if (const int error = os_.Sync(fd_); error != 0) {
    FailFile(error, "write", target_.str());
  }
  if (nameless_ && mode_ == RenameMode::kNoReplace) {
    // A link never replaces anything: FILE appears whole, or not at all.
    int error = 0;
    LinkTo(target_, &error);
    if (error != 0) FailFile(error, "create", target_.str());
  } else {
    if (nameless_) {
      // A name beside FILE for the moment of the rename.
      temporary_ = MakeHiddenName(
          [this](const HostPath& name) {
            int error = 0;
            LinkTo(name, &error);
            return error;
          },
          "name");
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
