// A spool: bytes gathered now and read back later, in order, in bounded
// memory. What does not fit the buffer goes to a temporary file that has
// no name (O_TMPFILE where the file system has it, otherwise a name removed
// at once), so nothing of it outlives the process, however it ends.
// Reaches the host only through Os.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "services/files/file_error.hpp"
#include "services/files/os.hpp"

namespace services::files {

class Spool {
 public:
  // What a spool holds in memory before it turns to its file.
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  // The temporary file, when one is needed, is made in `folder` (empty:
  // the current directory). Makes no host call yet.
  Spool(Os& os, HostPath folder);
  ~Spool();  // closes the temporary file; never throws
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Adds bytes at the end. A failing create raises FileError kCreate, a
  // failing write kWrite, each naming "a temporary file in FOLDER".
  void Append(std::string_view bytes);

  // Hands every byte appended, in order, to `take`, in pieces of at most
  // kBufferBytes. A failing read raises FileError kRead. The spool may be
  // read back more than once.
  void ReadBack(const std::function<void(std::string_view)>& take);

  // The same bytes, in order, read straight into buffers the caller
  // lends: `room` gives the next one (never empty), and `filled` is told
  // how many bytes at its front now hold the spool's (at least one). A
  // failing read raises FileError kRead.
  void ReadInto(const std::function<std::span<char>()>& room,
                const std::function<void(std::size_t)>& filled);

  // Up to into.size() of the bytes appended, from byte `offset` on: the
  // count, fewer only at the end (0 there or past it). A failing read
  // raises FileError kRead.
  std::size_t ReadAt(std::uint64_t offset, std::span<char> into);

  std::uint64_t size() const { return size_; }

 private:
  void Spill();
  // How failures name the temporary file: by the folder it is in, which
  // is where the room ran out.
  std::string Named() const;

  Os& os_;
  HostPath folder_;
  int fd_ = -1;
  std::uint64_t spilled_ = 0;  // bytes in the temporary file
  std::uint64_t size_ = 0;
  std::string buffer_;
};

}  // namespace services::files
