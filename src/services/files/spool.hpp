// A spool: bytes gathered now and read back later, in order, in bounded
// memory. What does not fit the buffer goes to a temporary file that has
// no name (O_TMPFILE where the file system has it, otherwise a name removed
// at once), so nothing of it outlives the process, however it ends.
// Reaches the host only through Os.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "services/errors/run_control.hpp"
#include "services/files/os.hpp"

namespace services::files {

// Memory that several spools share beyond their own buffers, so that
// what they hold in memory together stays within one bound however many
// there are. Safe to use from several threads.
class SpoolMemory {
 public:
  explicit SpoolMemory(std::size_t bytes) : left_(bytes) {}
  // Takes `bytes` of what is left; false, taking nothing, when too little is.
  bool Take(std::size_t bytes);
  void Give(std::size_t bytes) { left_ += bytes; }

 private:
  std::atomic<std::size_t> left_;
};

class Spool {
 public:
  // What a spool holds in memory of its own, and the steps in which it
  // takes more from a shared SpoolMemory before it turns to its file.
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  static constexpr std::size_t kMemoryStep = 1024 * 1024;

  // The temporary file, when one is needed, is made in `folder` (empty:
  // the current directory). With `memory`, the spool holds in memory what
  // the shared bound allows, and turns to its file only beyond that.
  // Makes no host call yet.
  Spool(Os& os, HostPath folder, SpoolMemory* memory = nullptr);
  ~Spool();  // closes the temporary file; never throws
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Adds bytes at the end. A failing create or write raises its mapped
  // error at `at`.
  void Append(services::errors::StatementLocation at, std::string_view bytes);

  // Hands every byte appended, in order, to `take`, in pieces of at most
  // kBufferBytes. A failing read raises its mapped error at `at`. The spool
  // may be read back more than once.
  void ReadBack(services::errors::StatementLocation at,
                const std::function<void(std::string_view)>& take);

  std::uint64_t size() const { return size_; }

 private:
  void Spill(services::errors::StatementLocation at);

  Os& os_;
  HostPath folder_;
  SpoolMemory* memory_;
  std::size_t taken_ = 0;  // bytes taken from memory_
  int fd_ = -1;
  std::uint64_t spilled_ = 0;  // bytes in the temporary file
  std::uint64_t size_ = 0;
  std::string buffer_;
};

}  // namespace services::files
