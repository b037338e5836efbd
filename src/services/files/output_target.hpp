// What stands under an output's name, judged before a byte is written to
// it: nothing (a new file), a regular file to replace (through a symbolic
// link, the file the link names, so the link stays), a character device or
// FIFO to write to directly (nothing is replaced), or something no output
// may be written to. Reaches the host only through Os.
#pragma once

#include <string>

#include "services/files/os.hpp"

namespace services::files {

enum class TargetWay {
  kNew,      // nothing stands there: a new file
  kReplace,  // a regular file, replaced by rename
  kDirect,   // a character device or FIFO, written as it is
  kRefused,  // a folder, block device, socket, dangling link, read-only file
};

struct OutputTarget {
  HostPath written;  // the name written: a symbolic link followed
  TargetWay way = TargetWay::kNew;
  FileStatus existing;  // kReplace, kDirect: what stands there now
  // kRefused: what is wrong, as words after the name ("is a folder"); empty
  // when a host call failed, whose errno is then `refusal_errno`.
  std::string refusal;
  // kRefused: the errno of the call that failed, or that a host call
  // refusing the same would give.
  int refusal_errno = 0;
};

OutputTarget JudgeTarget(Os& os, const HostPath& path);

}  // namespace services::files
