// Device numbers no driver serves, from the kernel's list of drivers.
#include "support/device_nodes.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace test_support {

// Supplies paths that lead to something other than a regular file: device nodes, socket files and
// a terminal pair. DriverlessMajor finds a major number that a caller can put into the number
// given to MakeDeviceNode. The free functions report failure by false or an empty result, while
// PseudoTerminal throws from its constructor and then owns both descriptors until it is destroyed.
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
      // Each heading sets this anew, so the heading of the other class ends the wanted section.
      // Character and block majors are numbered apart, and a number taken in one list may be free
      // in the other.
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
  // The name needs room for its closing zero byte, so one that exactly fills sun_path is refused
  // too.
  if (name.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Binding is what creates the file, and it fails when something already stands at the path.
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                            sizeof address) == 0;
  ::close(fd);
  return bound;
}

PseudoTerminal::PseudoTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[64];
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0) {
    // The destructor does not run for an object whose constructor throws, so each failing path
    // closes what it has opened.
    if (master_ >= 0) ::close(master_);
    throw std::runtime_error("cannot make a pseudo-terminal");
  }
  slave_path_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Only the master is made non-blocking; without that, ReadAvailable would hang once the waiting
  // bytes were read.
  if (slave_ < 0 || ::fcntl(master_, F_SETFL, O_NONBLOCK) != 0) {
    ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    throw std::runtime_error("cannot open the pseudo-terminal's slave");
  }
}

PseudoTerminal::~PseudoTerminal() {
  ::close(slave_);
  ::close(master_);
}

bool PseudoTerminal::MakeRaw() {
  termios modes;
  if (::tcgetattr(slave_, &modes) != 0) return false;
  ::cfmakeraw(&modes);
  return ::tcsetattr(slave_, TCSANOW, &modes) == 0;
}

std::string PseudoTerminal::ReadAvailable() {
  std::string got;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    // Ends on an end of file and on any error alike; with nothing waiting, the non-blocking read
    // fails with EAGAIN.
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

}  // namespace test_support
