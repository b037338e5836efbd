// From a DOS name to a host path; see dos_names.hpp for the rules.
#include "services/files/dos_names.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "services/codepage/cp437.hpp"
#include "services/codepage/cp437_text.hpp"

namespace services::files {
namespace {

using services::errors::ErrorNumber;

// Both sides of a match are plain bytes: the prefix is in capitals and includes its colon, so a
// name has to come through NameForOpen before it is compared with these rows.
struct DeviceRow {
  std::string_view prefix;
  DeviceName device;
};
constexpr DeviceRow kDevices[] = {
    {"KYBD:", DeviceName::kKeyboard}, {"SCRN:", DeviceName::kScreen},
    {"NULL:", DeviceName::kNull},     {"LPT1:", DeviceName::kPrinter1},
    {"LPT2:", DeviceName::kPrinter2}, {"LPT3:", DeviceName::kPrinter3},
    {"COM1:", DeviceName::kSerial1},  {"COM2:", DeviceName::kSerial2},
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The entry of `directory` that matches `component` ignoring case, the
// first in byte order when several do. A listing the host refuses finds
// nothing and sets *failure.
std::optional<std::string> FindIgnoringCase(Os& os,
                                            const std::string& directory,
                                            std::string_view component,
                                            LookupFailure* failure) {
  // An empty directory stands for the current one, which the host has to be given as ".".
  const OsResult<std::vector<std::string>> matches =
      os.ListMatchingIgnoringCase(HostPath(directory.empty() ? "." : directory),
                                  component);
  // A refused listing and one without a match both return nothing; only the refusal touches
  // *failure, and that is how ResolveHostPath's caller tells them apart.
  if (!matches.ok()) {
    *failure = LookupFailure{matches.error, OsCall::kListDirectory};
    return std::nullopt;
  }
  if (matches.value.empty()) return std::nullopt;
  // std::string compares bytes as unsigned char.
  return *std::min_element(matches.value.begin(), matches.value.end());
}

}  // namespace

OsResult<std::vector<std::string>> Os::ListMatchingIgnoringCase(
    const HostPath& directory, std::string_view cp437_name) {
  OsResult<std::vector<std::string>> listing = ListDirectory(directory);
  if (!listing.ok()) return listing;
  // Entries are compared in CP437 but stay in the list as the host spells them, so a survivor can
  // be joined to a path directly. An entry with no CP437 form is dropped, since no DOS name could
  // spell it.
  std::erase_if(listing.value, [cp437_name](const std::string& entry) {
    const std::optional<std::string> as_cp437 = codepage::Utf8ToCp437(entry);
    return !as_cp437 || !SameNameIgnoringCase(*as_cp437, cp437_name);
  });
  return listing;
}

std::string NameForOpen(std::string_view name) {
  std::string out(name.substr(0, kMaxFileNameBytes));
  for (char& c : out) {
    // Only ASCII letters change here. A CP437 letter such as 0x84 keeps its case, and the lookup
    // folds it later through SameNameIgnoringCase.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

DeviceName FindDeviceName(std::string_view name) {
  for (const DeviceRow& row : kDevices) {
    // substr stops at the end of a short name, so "COM1" gives four bytes and matches no row,
    // while "LPT1:.TXT" gives "LPT1:" and is the printer whatever follows.
    if (name.substr(0, row.prefix.size()) == row.prefix) return row.device;
  }
  return DeviceName::kNone;
}

HostPath SerialDeviceNode(DeviceName serial) {
  return HostPath(serial == DeviceName::kSerial2 ? "/dev/ttyS1" : "/dev/ttyS0");
}

bool SerialPortUsable(Os& os, DeviceName serial) {
  const HostPath node = SerialDeviceNode(serial);
  const OsResult<FileStatus> status = os.Stat(node);
  if (!status.ok() || status.value.kind != FileKind::kCharacterDevice) {
    return false;
  }
  return os.AccessReadWrite(node) == 0;
}

std::optional<ErrorNumber> RefuseHostName(std::string_view name) {
  // A host path ends at its first zero byte, so the host would act on a shorter name than the one
  // given.
  if (name.find('\0') != std::string_view::npos) {
    return ErrorNumber::kBadFileName;
  }
  // Only capitals are tested, which relies on NameForOpen having run: "C:\X" is refused here.
  if (name.size() >= 2 && name[1] == ':' && name[0] >= 'A' && name[0] <= 'Z') {
    return ErrorNumber::kFileNotFound;
  }
  return std::nullopt;
}

DosPath SplitDosPath(std::string_view name) {
  DosPath path;
  // Taken before the loop, which drops leading separators along with doubled and trailing ones:
  // "\A//B\" becomes absolute with the components A and B.
  path.absolute = !name.empty() && IsSeparator(name.front());
  std::string component;
  for (const char c : name) {
    if (!IsSeparator(c)) {
      component.push_back(c);
    } else if (!component.empty()) {
      path.components.push_back(std::move(component));
      // A moved-from string has no guaranteed content, so it is emptied before the next component
      // is gathered.
      component.clear();
    }
  }
  if (!component.empty()) path.components.push_back(std::move(component));
  return path;
}

bool SameNameIgnoringCase(std::string_view cp437_a, std::string_view cp437_b) {
  if (cp437_a.size() != cp437_b.size()) return false;
  for (std::size_t i = 0; i < cp437_a.size(); ++i) {
    if (codepage::UpperCase(static_cast<unsigned char>(cp437_a[i])) !=
        codepage::UpperCase(static_cast<unsigned char>(cp437_b[i]))) {
      return false;
    }
  }
  return true;
}

bool HasExtension(std::string_view name, std::string_view extension) {
  // The extra byte is for the dot and keeps the index below from wrapping under zero: "KEY" does
  // not have the extension "KEY", ".KEY" does.
  if (name.size() < extension.size() + 1) return false;
  return name[name.size() - extension.size() - 1] == '.' &&
         SameNameIgnoringCase(name.substr(name.size() - extension.size()),
                              extension);
}

HostPath ResolveHostPath(Os& os, const DosPath& path, LookupFailure* failure,
                         const HostPath& base) {
  LookupFailure ignored;
  if (failure == nullptr) failure = &ignored;
  *failure = LookupFailure{};
  std::string host = path.absolute ? "/" : base.str();
  // True while every component so far was found; once false, the remaining ones are joined without
  // asking the host.
  bool looking = true;
  for (const std::string& component : path.components) {
    const std::string given =
        JoinHostPath(host, codepage::Cp437ToUtf8(component));
    if (looking) {
      // A folder whose names the Os keeps answers from them: the exact
      // name when it is there, without a status of it.
      if (const std::optional<OsResult<std::vector<std::string>>> kept =
              os.KeptMatchesIgnoringCase(HostPath(host.empty() ? "." : host),
                                         component)) {
        const std::vector<std::string>& names = kept->value;
        if (!kept->ok()) {
          *failure = LookupFailure{kept->error, OsCall::kListDirectory};
        } else if (!names.empty()) {
          const std::string exact = codepage::Cp437ToUtf8(component);
          // The exact spelling wins even when another match comes earlier in byte order.
          host = std::find(names.begin(), names.end(), exact) != names.end()
                     ? given
                     : JoinHostPath(
                           host, *std::min_element(names.begin(), names.end()));
          continue;
        }
        looking = false;  // not there: the rest goes as given
        host = given;
        continue;
      }
      // LStat looks at a link itself, so a link that leads nowhere still counts as found and keeps
      // its name.
      const OsResult<FileStatus> exact = os.LStat(HostPath(given));
      if (exact.ok()) {
        host = given;
        continue;
      }
      // Only ENOENT shows that the exact name is absent. After another error, a match in a
      // different case could be the wrong file, so no listing is tried.
      if (exact.error == ENOENT) {
        if (std::optional<std::string> match =
                FindIgnoringCase(os, host, component, failure)) {
          host = JoinHostPath(host, *match);
          continue;
        }
      } else {
        *failure = LookupFailure{exact.error, OsCall::kLStat};
      }
      // Not there, or the lookup failed: the rest goes as given.
      looking = false;
    }
    // With only "data" on disk, "DATA\NEW\X" resolves to data/NEW/X: the found part keeps the
    // host's spelling.
    host = given;
  }
  return HostPath(std::move(host));
}

}  // namespace services::files
