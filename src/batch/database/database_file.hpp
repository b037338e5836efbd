// The database's file on the host until it takes FILE's place: a file
// with no name in FILE's folder where the host has them, so that a run
// killed at any moment leaves nothing behind, else one with a short hidden
// name (".addrexport-XXXXXX") removed when it is given up. Besides the Os
// seam this edge calls the host itself for the two things Os has no call
// for: a file with no name that can be given one, and giving it one.
#pragma once

#include <stdexcept>
#include <string>

#include "services/files/os.hpp"

namespace batch {

// How building the database failed.
class DatabaseError : public std::runtime_error {
 public:
  enum class Kind {
    kExists,    // FILE exists and may not be replaced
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

class DatabaseFile {
 public:
  enum class Temporary {
    kNamelessIfPossible,  // no name until the commit, where the host can
    kNamed,               // a hidden name beside FILE from the start
  };

  // Makes the empty temporary file. With RenameMode::kNoReplace a `target`
  // that exists is refused. Throws DatabaseError.
  DatabaseFile(services::files::Os& os, services::files::HostPath target,
               services::files::RenameMode mode, Temporary temporary);
  // Closes the file; a named temporary not committed is removed. Never
  // throws.
  ~DatabaseFile();
  DatabaseFile(const DatabaseFile&) = delete;
  DatabaseFile& operator=(const DatabaseFile&) = delete;

  // The name SQLite opens the file by, with the VFS sqlite_vfs() names
  // (nullptr: SQLite's own).
  const std::string& sqlite_name() const { return sqlite_name_; }
  const char* sqlite_vfs() const;

  // Once SQLite has closed the file: flushes it to the device, gives it
  // FILE's name in one step (replacing FILE only as the mode allows) and
  // flushes the folder. Throws DatabaseError; FILE is then as it was, or,
  // when only the folder's flush failed, already the new database.
  void Commit();

 private:
  // Creates a new file under a fresh hidden name in the folder, by `make`
  // (0 or the errno); the name.
  template <typename Make>
  services::files::HostPath MakeHiddenName(Make make, const char* doing);
  void LinkTo(const services::files::HostPath& name, int* error) const;

  services::files::Os& os_;
  services::files::HostPath target_;
  services::files::RenameMode mode_;
  std::string folder_;
  int fd_ = -1;
  bool nameless_ = false;
  bool committed_ = false;
  services::files::HostPath temporary_;  // a named temporary only
  std::string sqlite_name_;
};

}  // namespace batch
