// The spool's buffer, its unnamed temporary file, and reading it back.
#include "services/files/spool.hpp"

#include <algorithm>
#include <vector>

#include "services/files/write_wholly.hpp"

namespace services::files {
namespace {

using services::errors::ErrorNumber;

}  // namespace

Spool::Spool(Os& os, HostPath folder) : os_(os), folder_(std::move(folder)) {}

Spool::~Spool() {
  // The descriptor stays -1 until a first spill makes the file, so a spool that fit its buffer has
  // nothing to close.
  if (fd_ >= 0) (void)os_.Close(fd_);
}

void Spool::Append(std::string_view bytes) {
  size_ += bytes.size();
  // Older bytes must reach the file before newer ones are buffered, or the order is lost. With
  // 60000 bytes held, adding 10000 passes 65536: the 60000 are spilled and the 10000 start a fresh
  // buffer. A sum of exactly 65536 still stays in memory.
  if (buffer_.size() + bytes.size() > kBufferBytes) Spill();
  if (bytes.size() > kBufferBytes) {
    buffer_.assign(bytes);
    Spill();
    return;
  }
  buffer_.append(bytes);
}

void Spool::Spill() {
  // An oversized first piece gets here with nothing buffered; returning early avoids a pointless
  // file.
  if (buffer_.empty()) return;
  if (fd_ < 0) {
    const OsResult<int> created = os_.CreateTemporary(folder_);
    if (!created.ok()) {
      RaiseHostError(FileOperation::kCreate, OsCall::kCreate, created.error,
                     Named());
    }
    fd_ = created.value;
  }
  WriteWholly(os_, fd_, buffer_, {}, Named());
  // Counted only once WriteWholly has returned, since readers take spilled_ as the boundary
  // between file and buffer.
  spilled_ += buffer_.size();
  buffer_.clear();
}

std::string Spool::Named() const {
  return "a temporary file in " + (folder_.empty() ? "." : folder_.str());
}

void Spool::ReadBack(const std::function<void(std::string_view)>& take) {
  // One piece serves every round, so the view given to `take` holds its bytes only until that call
  // returns.
  std::vector<char> piece(kBufferBytes);
  ReadInto(
      [&piece] { return std::span<char>(piece); },
      [&](std::size_t size) { take(std::string_view(piece.data(), size)); });
}

std::size_t Spool::ReadAt(std::uint64_t offset, std::span<char> into) {
  std::size_t done = 0;
  // What went to the file, then what the buffer holds.
  while (done < into.size() && offset + done < spilled_) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
        into.size() - done, spilled_ - (offset + done)));
    const OsResult<std::size_t> got =
        os_.PRead(fd_, into.subspan(done, want), offset + done);
    if (!got.ok()) {
      RaiseHostError(FileOperation::kRead, OsCall::kPRead, got.error, Named());
    }
    // Bytes below spilled_ were written, so an end of file here is an error; going on would also
    // loop forever.
    if (got.value == 0) {
      RaiseFileError(FileOperation::kRead, ErrorNumber::kDiskMediaError, {}, 0,
                     Named(), "it is shorter than what was written to it");
    }
    done += got.value;
  }
  if (done < into.size() && offset + done < size_) {
    // Not negative, as the loop above leaves room in `into` only once offset + done has reached
    // spilled_. With 100 spilled and offset 130, copying starts at buffer byte 30.
    const auto from = static_cast<std::size_t>(offset + done - spilled_);
    const std::size_t part =
        std::min(into.size() - done, buffer_.size() - from);
    std::copy_n(buffer_.data() + from, part, into.data() + done);
    done += part;
  }
  return done;
}

void Spool::ReadInto(const std::function<std::span<char>()>& room,
                     const std::function<void(std::size_t)>& filled) {
  for (std::uint64_t offset = 0; offset < spilled_;) {
    const std::span<char> into = room();
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(into.size(), spilled_ - offset));
    const OsResult<std::size_t> got = os_.PRead(fd_, into.first(want), offset);
    if (!got.ok()) {
      RaiseHostError(FileOperation::kRead, OsCall::kPRead, got.error, Named());
    }
    if (got.value == 0) {
      // The file is shorter than what was written to it.
      RaiseFileError(FileOperation::kRead, ErrorNumber::kDiskMediaError, {}, 0,
                     Named(), "it is shorter than what was written to it");
    }
    filled(got.value);
    // Advances by what was read, not what was asked, so a short read simply continues in the next
    // room.
    offset += got.value;
  }
  // Works on a view, leaving buffer_ intact for another read or append.
  for (std::string_view rest(buffer_); !rest.empty();) {
    const std::span<char> into = room();
    const std::size_t part = std::min(into.size(), rest.size());
    std::copy_n(rest.data(), part, into.data());
    filled(part);
    rest.remove_prefix(part);
  }
}

}  // namespace services::files
