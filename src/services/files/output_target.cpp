// Judging an output's target by its status.
#include "services/files/output_target.hpp"

#include <cerrno>

namespace services::files {
namespace {

// Builds a fresh target, so `existing` stays at its default in every refusal, even when a status
// had been read.
OutputTarget Refused(const HostPath& path, std::string why, int host_errno) {
  OutputTarget target;
  target.written = path;
  target.way = TargetWay::kRefused;
  target.refusal = std::move(why);
  target.refusal_errno = host_errno;
  return target;
}

}  // namespace

OutputTarget JudgeTarget(Os& os, const HostPath& path) {
  OutputTarget target;
  target.written = path;
  // Stat follows links, so the switch below judges the file at the end of a link, not the link
  // itself.
  const OsResult<FileStatus> status = os.Stat(path);
  if (!status.ok()) {
    // A link that leads nowhere would be replaced by the file, not
    // followed: refused rather than guessed at.
    const OsResult<FileStatus> own = os.LStat(path);
    // ENOENT from Stat covers both an unused name and a dangling link; only LStat finding a link
    // tells them apart.
    if (status.error == ENOENT && own.ok() &&
        own.value.node == NodeKind::kSymbolicLink) {
      return Refused(path, "is a symbolic link to nothing", ENOENT);
    }
    if (status.error == ENOENT) return target;  // a new file
    return Refused(path, "", status.error);
  }
  target.existing = status.value;
  switch (status.value.node) {
    case NodeKind::kRegular:
      break;
    case NodeKind::kCharacterDevice:
    case NodeKind::kFifo:
      target.way = TargetWay::kDirect;
      return target;
    case NodeKind::kDirectory:
      return Refused(path, std::string("is ") + NodeWords(NodeKind::kDirectory),
                     EISDIR);
    case NodeKind::kBlockDevice:
    case NodeKind::kSocket:
    case NodeKind::kSymbolicLink:
      return Refused(path, std::string("is ") + NodeWords(status.value.node),
                     ENOTSUP);
  }
  // Replacing by rename needs write permission on the folder, not on the file, so without this
  // check a read-only file would be replaced all the same. Devices and FIFOs have returned before
  // it.
  if (!status.value.owner_may_write()) {
    return Refused(path, std::string("is ") + kReadOnlyWords, EACCES);
  }
  target.way = TargetWay::kReplace;
  // Stat has hidden whether the name is a link, so LStat asks again. Renaming onto the link's own
  // name would replace the link.
  const OsResult<FileStatus> own = os.LStat(path);
  if (!own.ok()) return Refused(path, "", own.error);
  if (own.value.node == NodeKind::kSymbolicLink) {
    const OsResult<std::string> real = os.RealPath(path);
    if (!real.ok()) return Refused(path, "", real.error);
    target.written = HostPath(real.value);
  }
  return target;
}

}  // namespace services::files
