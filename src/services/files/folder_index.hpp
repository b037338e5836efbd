// An Os that answers the case-insensitive lookup of a name in a folder from
// one listing of the folder, kept current with the names this Os itself
// creates, renames and removes there; every other call goes to the Os it
// wraps. Shared by every job of a batch (thread-safe), so that a run lists
// each folder once instead of once for every name it looks up.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "services/files/os.hpp"

namespace services::files {

// What the index knows is what the folder held when it was listed, plus the
// run's own changes made through this Os. A name someone else creates or
// removes meanwhile is not seen: a lookup may then miss a file of another
// case, or find one that has gone. Neither can make a run overwrite a file
// it did not mean to: a new file is made by Create (exclusive) or put in
// place by a rename that does not replace, and a name found is checked on
// the host (LStat) before it is used. Folders are told apart by device and
// inode, however their paths are spelled; the device and inode of a
// folder's path are asked of the host once, the first time the path is
// seen (a folder put in another's place under the same path meanwhile is
// not seen either).
//
//   PosixOs host; FolderIndexOs os(host);   // os for every job of the run
class FolderIndexOs : public Os {
 public:
  // `host` must outlive this and be safe to call from several threads.
  explicit FolderIndexOs(Os& host) : host_(host) {}

  // Listed on the host, and what the listing found becomes the folder's
  // index (as good as a listing of its own).
  OsResult<std::vector<std::string>> ListDirectory(
      const HostPath& directory) override;
  // From the folder's index, listed on the host the first time; a folder
  // whose status the host refuses (or that is no folder) is listed each time.
  OsResult<std::vector<std::string>> ListMatchingIgnoringCase(
      const HostPath& directory, std::string_view cp437_name) override;
  // From the folder's index, listed on the host the first time; nothing
  // for a folder whose status the host refuses (or that is no folder).
  std::optional<OsResult<std::vector<std::string>>> KeptMatchesIgnoringCase(
      const HostPath& directory, std::string_view cp437_name) override;
  // These four (and Name), when they succeed, enter the change in the
  // index of the folder (or folders) concerned.
  OsResult<int> Create(const HostPath& path, Access access) override;
  int Rename(const HostPath& from, const HostPath& to,
             RenameMode mode) override;
  int Remove(const HostPath& path) override;
  int CreateFolder(const HostPath& path) override;

  OsResult<int> OpenPath(const HostPath& path) override {
    return host_.OpenPath(path);
  }
  OsResult<int> Reopen(int path_fd, Access access) override {
    return host_.Reopen(path_fd, access);
  }
  int Truncate(int fd) override { return host_.Truncate(fd); }
  OsResult<std::size_t> PRead(int fd, std::span<char> into,
                              std::uint64_t offset) override {
    return host_.PRead(fd, into, offset);
  }
  OsResult<std::size_t> Write(int fd, std::string_view bytes) override {
    return host_.Write(fd, bytes);
  }
  int Close(int fd) override { return host_.Close(fd); }
  OsResult<FileStatus> Stat(const HostPath& path) override {
    return host_.Stat(path);
  }
  OsResult<FileStatus> LStat(const HostPath& path) override {
    return host_.LStat(path);
  }
  OsResult<FileStatus> FStat(int fd) override { return host_.FStat(fd); }
  int AccessReadWrite(const HostPath& path) override {
    return host_.AccessReadWrite(path);
  }
  int Sync(int fd) override { return host_.Sync(fd); }
  int SyncDirectory(const HostPath& directory) override {
    return host_.SyncDirectory(directory);
  }
  OsResult<int> CreateOwnerOnly(const HostPath& path) override;
  OsResult<std::string> RealPath(const HostPath& path) override {
    return host_.RealPath(path);
  }
  int LockExclusive(int fd) override { return host_.LockExclusive(fd); }
  int ChangeOwnerAndMode(int fd, const FileStatus* like) override {
    return host_.ChangeOwnerAndMode(fd, like);
  }
  OsResult<std::size_t> ReadStream(int fd, std::span<char> into,
                                   std::chrono::milliseconds wait) override {
    return host_.ReadStream(fd, into, wait);
  }
  int LockRange(int fd, std::uint64_t offset, std::uint64_t length) override {
    return host_.LockRange(fd, offset, length);
  }
  OsResult<int> CreateNameless(const HostPath& folder) override {
    return host_.CreateNameless(folder);
  }
  // Entered in the index of the folder when it succeeds, as Create is.
  int Name(int fd, const HostPath& path) override;
  OsResult<int> CreateTemporary(const HostPath& folder) override {
    return host_.CreateTemporary(folder);
  }

 private:
  // One folder's names, by their code page 437 form upper-cased
  // (codepage::UpperCased: two names are the same ignoring case exactly
  // when these are equal); names code page 437 cannot write are left out,
  // as they match nothing.
  struct Folder {
    std::mutex mutex;
    bool listed = false;
    std::unordered_multimap<std::string, std::string> by_folded;

    void Fill(const std::vector<std::string>& names);
    void Add(const std::string& name);
    void Drop(const std::string& name);
  };
  using FolderId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

  // The folder a directory path names; none when the host refuses its
  // status or it is no folder.
  std::optional<FolderId> IdOf(const HostPath& directory);
  Folder& FolderOf(const FolderId& id);
  // Applies `change` to the index of the folder that holds `path`, when that
  // folder has been listed; when the folder cannot be told, every index is
  // dropped, to be listed again.
  void Record(const HostPath& path, void (Folder::*change)(const std::string&));
  void ForgetAll();

  Os& host_;
  std::mutex mutex_;  // guards folders_ and ids_, not the folders themselves
  std::map<FolderId, std::unique_ptr<Folder>> folders_;
  std::unordered_map<std::string, FolderId> ids_;  // by the path as given
};

}  // namespace services::files
