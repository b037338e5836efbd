// The database's file on the host until it takes FILE's place: a file
// with no name in FILE's folder where the host has them, so that a run
// killed at any moment leaves nothing behind, else one with a short hidden
// name (".addrexport-XXXXXX") removed when it is given up. FILE is judged
// before anything is built and again right before it is replaced: a
// database needs a regular file (a symbolic link is written through), and
// no file another SQLite program holds or has left beside it (a hot
// journal, a write-ahead log with frames) that SQLite would apply to the
// new one. Reaches the host only through Os.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "services/files/os.hpp"

namespace batch {

// How building the database failed.
class DatabaseError : public std::runtime_error {
 public:
  enum class Kind {
    kExists,    // FILE exists and may not be replaced
    kRefused,   // FILE is no file for a database, or SQLite's files stand
                // by it; what() says why, after FILE's name
    kFile,      // a host call on the file or its folder failed
    kSqlite,    // SQLite refused a statement (a full disk too)
    kIdentity,  // the reconciliation does not hold
  };
  DatabaseError(Kind kind, int host_errno, const std::string& what)
      : std::runtime_error(what), kind_(kind), host_errno_(host_errno) {}
  Kind kind() const { return kind_; }
  // The errno of the failing host call, 0 when there was none.
  int host_errno() const { return host_errno_; }

 private:
  Kind kind_;
  int host_errno_;
};

// What SQLite has left beside the database `database` that it would apply
// to whatever file takes that name (and so to a new database), in words
// after the database's name; none when nothing. A FILE-journal whose header
// is a rollback journal's (a transaction that never ended: SQLite rolls it
// back into the file), or a FILE-wal that holds a frame (changes not yet
// written into the file). A journal that is empty or whose header is
// zeroed, as SQLite leaves it in TRUNCATE and PERSIST modes, is harmless,
// as is anything that is no regular file. Nothing is removed.
std::optional<std::string> SqliteLeftBeside(
    services::files::Os& os, const services::files::HostPath& database);

class DatabaseFile {
 public:
  enum class Temporary {
    kNamelessIfPossible,  // no name until the commit, where the host can
    kNamed,               // a hidden name beside FILE from the start
  };

  // How long the commit waits for another program to let go of FILE.
  static constexpr std::chrono::milliseconds kHeldWait{2000};

  // Judges `target` and makes the empty temporary file. `target` must be
  // nothing yet, or a regular file (a link is followed: the file it names
  // is replaced and the link stays); with RenameMode::kNoReplace one that
  // exists is refused (kExists). A folder, device, FIFO, socket, a link to
  // nothing, a read-only file, or what SQLiteLeftBeside finds beside it,
  // is refused (kRefused), --force or not. Throws DatabaseError.
  DatabaseFile(services::files::Os& os, services::files::HostPath target,
               services::files::RenameMode mode, Temporary temporary);
  // A file in `folder` that is never put in place (a piece of a database,
  // taken whole by another): nothing is judged. Throws DatabaseError.
  DatabaseFile(services::files::Os& os, const services::files::HostPath& folder,
               Temporary temporary);
  // Closes the file; a named temporary not committed is removed. Never
  // throws.
  ~DatabaseFile();
  DatabaseFile(const DatabaseFile&) = delete;
  DatabaseFile& operator=(const DatabaseFile&) = delete;

  // The name SQLite opens the file by, with the VFS sqlite_vfs() names
  // (nullptr: SQLite's own).
  const std::string& sqlite_name() const { return sqlite_name_; }
  const char* sqlite_vfs() const;

  // Once SQLite has closed the file: flushes it to the device, judges FILE
  // again (as the constructor does; and while another program holds
  // SQLite's lock on it, reading or writing, waits up to kHeldWait for it
  // to let go, holding the lock itself from then on so that none begins,
  // and refuses, kRefused, when it does not), gives the file FILE's name
  // in one step (replacing FILE only as the mode allows) and flushes the
  // folder. Throws DatabaseError; FILE is then as it was, or, when only the
  // folder's flush failed, already the new database.
  void Commit();

 private:
  // Throws kRefused or kExists for FILE when it may not be replaced (or, at
  // the commit, leads to another file than it did), or when SQLite has
  // left something beside it; whether a file stands there.
  bool Judge();
  // Opens FILE and takes SQLite's lock bytes, waiting for another holder
  // to let go; the descriptor, to be closed once FILE is replaced.
  int HoldAgainstSqlite();
  // Creates a new file under a fresh hidden name in the folder, by `make`
  // (0 or the errno); the name.
  template <typename Make>
  services::files::HostPath MakeHiddenName(Make make, const char* doing);
  void MakeTemporary(Temporary temporary);

  services::files::Os& os_;
  services::files::HostPath given_;   // FILE as named
  services::files::HostPath target_;  // the file written: a link followed
  services::files::RenameMode mode_ = services::files::RenameMode::kReplace;
  std::string folder_;
  int fd_ = -1;
  bool judged_ = false;  // target_ is FILE as first judged
  bool nameless_ = false;
  bool committed_ = false;
  services::files::HostPath temporary_;  // a named temporary only
  std::string sqlite_name_;
};

}  // namespace batch
