// Things that are no files, for tests that put one where a file should be:
// device nodes, among them of a number no driver serves (opening such a
// node for reading or writing fails with ENXIO, and so shows whether a
// program tried), sockets, and pseudo-terminals.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace test_support {

enum class DeviceClass { kCharacter, kBlock };

// A major number from the ranges kept for local use (60-63, 120-127) that
// no driver of this kernel has registered (/proc/devices); none when all
// are taken or the list cannot be read.
std::optional<unsigned> DriverlessMajor(DeviceClass device_class);

// Makes a node of that class and number at `path` (mode 0666); false when
// this process may not (it needs the right to make device nodes).
bool MakeDeviceNode(const std::filesystem::path& path, DeviceClass device_class,
                    dev_t number);

// Binds a Unix socket to `path` and closes it, which leaves the socket
// file there; false when that fails.
bool MakeSocketFile(const std::filesystem::path& path);

// A pseudo-terminal pair. The test holds the slave open too, so that its
// settings stay whatever else opens and closes it; nothing reads the
// master unless the test does. Not copyable.
class PseudoTerminal {
 public:
  // Throws std::runtime_error when no pair can be made.
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // The slave's device path, /dev/pts/N.
  const std::string& slave_path() const { return slave_path_; }
  // Sets the slave raw (cfmakeraw): every byte written to it reaches the
  // master unchanged. False when the settings cannot be changed.
  bool MakeRaw();
  // Every byte waiting on the master now, read without waiting.
  std::string ReadAvailable();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

}  // namespace test_support
