// The index of each folder's names and the calls that keep it current.
#include "services/files/folder_index.hpp"

#include "services/codepage/cp437.hpp"
#include "services/codepage/cp437_text.hpp"
#include "services/files/dos_names.hpp"

namespace services::files {
namespace {

// The folder a path's entry lies in ("." for a bare name).
HostPath FolderOfPath(const HostPath& path) {
  std::string folder = SplitHostPath(path.str()).folder;
  // POSIX stat refuses an empty path, so a bare name must give "." here; otherwise Record could
  // not tell the folder and would drop every index. "/a/b" gives "/a", and "/b" gives "/".
  return HostPath(folder.empty() ? "." : std::move(folder));
}

// The name of a path's own entry.
std::string EntryOfPath(const HostPath& path) {
  return SplitHostPath(path.str()).name;
}

}  // namespace

// Replaces the whole index. The caller holds the folder's mutex, as for Add and Drop. An empty
// listing still sets `listed`, so an empty folder is not listed again for each lookup.
void FolderIndexOs::Folder::Fill(const std::vector<std::string>& names) {
  by_folded.clear();
  by_folded.reserve(names.size());
  listed = true;
  for (const std::string& name : names) Add(name);
}

// Names that differ only in case share one key and are all kept: "Data.txt" and "DATA.TXT" both
// stand under "DATA.TXT".
void FolderIndexOs::Folder::Add(const std::string& name) {
  const std::optional<std::string> cp437 = codepage::Utf8ToCp437(name);
  if (!cp437) return;
  std::string folded = codepage::UpperCased(*cp437);
  const auto [first, last] = by_folded.equal_range(folded);
  for (auto it = first; it != last; ++it) {
    // The name may be there already, when a rename replaced a file of that name or when a listing
    // ran between the host's change and its entry here. A second copy would come back as a second
    // match and outlive one Drop.
    if (it->second == name) return;
  }
  by_folded.emplace(std::move(folded), name);
}

void FolderIndexOs::Folder::Drop(const std::string& name) {
  const std::optional<std::string> cp437 = codepage::Utf8ToCp437(name);
  if (!cp437) return;
  const auto [first, last] =
      by_folded.equal_range(codepage::UpperCased(*cp437));
  for (auto it = first; it != last; ++it) {
    // Compared by exact spelling, so removing "Data.txt" leaves "DATA.TXT" in the index.
    if (it->second == name) {
      by_folded.erase(it);
      return;
    }
  }
}

std::optional<FolderIndexOs::FolderId> FolderIndexOs::IdOf(
    const HostPath& directory) {
  {
    // Released before the host is asked, so a slow Stat does not hold up lookups in other folders.
    // Two threads may then both ask for one path; emplace keeps the first answer.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const auto known = ids_.find(directory.str()); known != ids_.end()) {
      return known->second;
    }
  }
  const OsResult<FileStatus> status = host_.Stat(directory);
  if (!status.ok() || status.value.kind != FileKind::kDirectory) {
    // A failure is not remembered, so a folder created later under this path is found at the next
    // call.
    return std::nullopt;
  }
  const FolderId id{status.value.device, status.value.inode};
  const std::lock_guard<std::mutex> lock(mutex_);
  ids_.emplace(directory.str(), id);
  return id;
}

FolderIndexOs::Folder& FolderIndexOs::FolderOf(const FolderId& id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::unique_ptr<Folder>& folder = folders_[id];
  if (!folder) folder = std::make_unique<Folder>();
  // The reference stays good after mutex_ is released: each Folder is allocated on its own and its
  // entry in folders_ is never erased.
  return *folder;
}

// Takes mutex_ first and each folder's mutex inside it. Code that holds a folder's mutex must
// therefore not call IdOf, FolderOf or ForgetAll, or two threads could block each other. Folders
// are emptied, not erased, because other threads may hold references to them.
void FolderIndexOs::ForgetAll() {
  const std::lock_guard<std::mutex> lock(mutex_);
  ids_.clear();
  for (auto& [id, folder] : folders_) {
    const std::lock_guard<std::mutex> folder_lock(folder->mutex);
    folder->listed = false;
    folder->by_folded.clear();
  }
}

void FolderIndexOs::Record(const HostPath& path,
                           void (Folder::*change)(const std::string&)) {
  const std::optional<FolderId> id = IdOf(FolderOfPath(path));
  if (!id) {
    ForgetAll();
    return;
  }
  Folder& folder = FolderOf(*id);
  const std::lock_guard<std::mutex> lock(folder.mutex);
  // A folder not listed yet finds the change in its listing.
  if (folder.listed) (folder.*change)(EntryOfPath(path));
}

OsResult<std::vector<std::string>> FolderIndexOs::ListDirectory(
    const HostPath& directory) {
  const std::optional<FolderId> id = IdOf(directory);
  if (!id) return host_.ListDirectory(directory);
  Folder& folder = FolderOf(*id);
  // Listed under the folder's lock: a change made meanwhile is entered
  // after the listing, never overwritten by it.
  const std::lock_guard<std::mutex> lock(folder.mutex);
  OsResult<std::vector<std::string>> listing = host_.ListDirectory(directory);
  // A failed listing leaves the earlier index as it was.
  if (listing.ok()) folder.Fill(listing.value);
  return listing;
}

OsResult<std::vector<std::string>> FolderIndexOs::ListMatchingIgnoringCase(
    const HostPath& directory, std::string_view cp437_name) {
  const std::optional<FolderId> id = IdOf(directory);
  // The base version calls ListDirectory, which finds no id either and passes the listing on from
  // the host.
  if (!id) return Os::ListMatchingIgnoringCase(directory, cp437_name);
  Folder& folder = FolderOf(*id);
  // Held through the listing, so a second thread looking in the same folder waits and then answers
  // from the index instead of listing again.
  const std::lock_guard<std::mutex> lock(folder.mutex);
  if (!folder.listed) {
    const OsResult<std::vector<std::string>> listing =
        host_.ListDirectory(directory);
    if (!listing.ok()) return listing;
    folder.Fill(listing.value);
  }
  OsResult<std::vector<std::string>> matches;
  const auto [first, last] =
      folder.by_folded.equal_range(codepage::UpperCased(cp437_name));
  for (auto it = first; it != last; ++it) matches.value.push_back(it->second);
  return matches;
}

std::optional<OsResult<std::vector<std::string>>>
FolderIndexOs::KeptMatchesIgnoringCase(const HostPath& directory,
                                       std::string_view cp437_name) {
  if (!IdOf(directory)) return std::nullopt;
  return ListMatchingIgnoringCase(directory, cp437_name);
}

OsResult<int> FolderIndexOs::Create(const HostPath& path, Access access) {
  OsResult<int> created = host_.Create(path, access);
  if (created.ok()) {
    Record(path, &Folder::Add);
  }
  return created;
}

int FolderIndexOs::Name(int fd, const HostPath& path) {
  const int error = host_.Name(fd, path);
  if (error == 0) Record(path, &Folder::Add);
  return error;
}

OsResult<int> FolderIndexOs::CreateOwnerOnly(const HostPath& path) {
  OsResult<int> created = host_.CreateOwnerOnly(path);
  if (created.ok()) {
    Record(path, &Folder::Add);
  }
  return created;
}

int FolderIndexOs::Rename(const HostPath& from, const HostPath& to,
                          RenameMode mode) {
  const int error = host_.Rename(from, to, mode);
  // An exchange leaves both names standing.
  if (error == 0 && mode != RenameMode::kExchange) {
    // The order matters when both paths are the same: dropping last would lose a name that still
    // stands.
    Record(from, &Folder::Drop);
    Record(to, &Folder::Add);
  }
  return error;
}

int FolderIndexOs::Remove(const HostPath& path) {
  const int error = host_.Remove(path);
  if (error == 0) {
    Record(path, &Folder::Drop);
  }
  return error;
}

int FolderIndexOs::CreateFolder(const HostPath& path) {
  const int error = host_.CreateFolder(path);
  if (error == 0) {
    Record(path, &Folder::Add);
  }
  return error;
}

}  // namespace services::files
