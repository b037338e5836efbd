// DOS file names on a POSIX file system: the open's upper-casing, device
// names, the names the host cannot take, and the case-insensitive way from
// a DOS path to a host path. Reaches the host only through Os.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/errors/error_number.hpp"
#include "services/files/os.hpp"

namespace services::files {

// The longest name an open passes on; longer ones are cut.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The name an open works with: cut to its first 255 bytes, a..z turned
// into A..Z, every other byte unchanged.
std::string NameForOpen(std::string_view name);

enum class DeviceName {
  kNone,  // a file name
  kKeyboard,
  kScreen,
  kNull,
  kPrinter1,
  kPrinter2,
  kPrinter3,
  kSerial1,
  kSerial2,
};

// The device named by the first five bytes of an upper-cased name
// ("KYBD:", "SCRN:", "NULL:", "LPT1:".."LPT3:", "COM1:", "COM2:"); kNone for
// a shorter name or one without the colon.
DeviceName FindDeviceName(std::string_view name);

// The host device node of a serial port: /dev/ttyS0 for COM1, /dev/ttyS1 for
// COM2. Only for kSerial1 and kSerial2.
HostPath SerialDeviceNode(DeviceName serial);

// A serial port is usable when its device node is a character device the
// user may read and write (stat and access; the port is never opened).
bool SerialPortUsable(Os& os, DeviceName serial);

// Why the host cannot be given this name at all: kBadFileName (64) for a
// byte 0, kFileNotFound (53, invalid drive) for a leading drive letter
// "A:".."Z:". Nothing for a name that may go on.
std::optional<services::errors::ErrorNumber> RefuseHostName(
    std::string_view name);

// A DOS name cut at its separators, "\" and "/" alike.
struct DosPath {
  bool absolute = false;                // the name began with a separator
  std::vector<std::string> components;  // CP437 bytes; none empty
};
DosPath SplitDosPath(std::string_view name);

// Two names are the same ignoring case when their bytes are equal after
// codepage::UpperCase (a..z and the code page 437 letter pairs).
bool SameNameIgnoringCase(std::string_view cp437_a, std::string_view cp437_b);
// Whether `name` ends in "." and `extension` (upper case), in any case.
bool HasExtension(std::string_view name, std::string_view extension);

// A lookup call the host refused: its errno and its kind.
struct LookupFailure {
  int host_errno = 0;
  OsCall call = OsCall::kLStat;
};

// The host path of a DOS path. Each component is looked up in its
// directory: its exact UTF-8 name first; when no entry has it, the entry
// that matches it ignoring case (the first in byte order of several). From
// the first component that is not found on, the rest go as given, so a file
// to be created gets the upper-cased name. When the host refuses a status
// (other than "no such entry") or a listing, the name goes on as given from
// there, and *failure, when asked for, tells which call failed: the
// component may then exist under another case, so an open must not go on to
// make or empty a file by the name as given. A relative path starts from
// `base` (a host folder, taken as it is), or from the current directory
// when `base` is empty. In a folder whose names the Os keeps
// (Os::KeptMatchesIgnoringCase) a component is looked up among them alone,
// the exact name first, with no call to the host.
HostPath ResolveHostPath(Os& os, const DosPath& path,
                         LookupFailure* failure = nullptr,
                         const HostPath& base = {});

}  // namespace services::files
