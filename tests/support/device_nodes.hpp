// Things that are no files, for tests that put one where a file should be:
// device nodes, among them of a number no driver serves (opening such a
// node for reading or writing fails with ENXIO, and so shows whether a
// program tried), and sockets.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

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

}  // namespace test_support
