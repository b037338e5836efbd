// Device numbers no driver serves, from the kernel's list of drivers.
#include "support/device_nodes.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace test_support {

std::optional<unsigned> DriverlessMajor(DeviceClass device_class) {
  std::ifstream devices("/proc/devices");
  if (!devices) return std::nullopt;
  // The list holds "Character devices:", then "Block devices:", each
  // followed by one "MAJOR NAME" line per driver.
  const std::string wanted = device_class == DeviceClass::kCharacter
                                 ? "Character devices:"
                                 : "Block devices:";
  std::set<unsigned> taken;
  bool in_section = false;
  for (std::string line; std::getline(devices, line);) {
    if (line.empty()) continue;
    if (line.back() == ':') {
      in_section = line == wanted;
      continue;
    }
    std::istringstream fields(line);
    unsigned major = 0;
    if (in_section && fields >> major) taken.insert(major);
  }
  for (const unsigned major :
       {60u, 61u, 62u, 63u, 120u, 121u, 122u, 123u, 124u, 125u, 126u, 127u}) {
    if (!taken.contains(major)) return major;
  }
  return std::nullopt;
}

bool MakeDeviceNode(const std::filesystem::path& path, DeviceClass device_class,
                    dev_t number) {
  const mode_t type =
      device_class == DeviceClass::kCharacter ? S_IFCHR : S_IFBLK;
  return ::mknod(path.c_str(), type | 0666, number) == 0;
}

bool MakeSocketFile(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  if (name.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                            sizeof address) == 0;
  ::close(fd);
  return bound;
}

}  // namespace test_support
