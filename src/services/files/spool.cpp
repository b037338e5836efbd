// The spool's buffer, its unnamed temporary file, and reading it back.
#include "services/files/spool.hpp"

#include <algorithm>
#include <vector>

#include "services/files/error_mapping.hpp"

namespace services::files {
namespace {

using services::errors::ErrorNumber;
using services::errors::RaiseError;
using services::errors::StatementLocation;

}  // namespace

bool SpoolMemory::Take(std::size_t bytes) {
  std::size_t left = left_.load();
  do {
    if (left < bytes) return false;
  } while (!left_.compare_exchange_weak(left, left - bytes));
  return true;
}

Spool::Spool(Os& os, HostPath folder, SpoolMemory* memory)
    : os_(os), folder_(std::move(folder)), memory_(memory) {}

Spool::~Spool() {
  if (fd_ >= 0) (void)os_.Close(fd_);
  if (memory_ != nullptr) memory_->Give(taken_);
}

void Spool::Append(StatementLocation at, std::string_view bytes) {
  size_ += bytes.size();
  // More memory while the shared bound allows and nothing is in the file
  // yet (what is read back comes from the file first).
  while (fd_ < 0 && memory_ != nullptr &&
         buffer_.size() + bytes.size() > kBufferBytes + taken_ &&
         memory_->Take(kMemoryStep)) {
    taken_ += kMemoryStep;
  }
  const std::size_t allowed = kBufferBytes + taken_;
  if (buffer_.size() + bytes.size() > allowed) Spill(at);
  if (bytes.size() > allowed) {
    buffer_.assign(bytes);
    Spill(at);
    return;
  }
  buffer_.append(bytes);
}

void Spool::Spill(StatementLocation at) {
  if (buffer_.empty()) return;
  if (fd_ < 0) {
    const OsResult<int> created = os_.CreateTemporary(folder_);
    if (!created.ok()) {
      RaiseError(ErrorFromErrno(created.error, OsCall::kCreate), at,
                 created.error, folder_.empty() ? "." : folder_.str());
    }
    fd_ = created.value;
  }
  std::string_view rest(buffer_);
  while (!rest.empty()) {
    const OsResult<std::size_t> taken = os_.Write(fd_, rest);
    if (!taken.ok()) {
      RaiseError(ErrorFromErrno(taken.error, OsCall::kWrite), at, taken.error,
                 "a temporary file");
    }
    if (taken.value == 0) {
      RaiseError(ErrorNumber::kDiskFull, at, 0, "a temporary file");
    }
    rest.remove_prefix(std::min(taken.value, rest.size()));
  }
  spilled_ += buffer_.size();
  buffer_.clear();
}

void Spool::ReadBack(StatementLocation at,
                     const std::function<void(std::string_view)>& take) {
  std::vector<char> piece(kBufferBytes);
  for (std::uint64_t offset = 0; offset < spilled_;) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(piece.size(), spilled_ - offset));
    const OsResult<std::size_t> got =
        os_.PRead(fd_, std::span<char>(piece.data(), want), offset);
    if (!got.ok()) {
      RaiseError(ErrorFromErrno(got.error, OsCall::kPRead), at, got.error,
                 "a temporary file");
    }
    if (got.value == 0) {
      // The file is shorter than what was written to it.
      RaiseError(ErrorNumber::kDiskMediaError, at, 0, "a temporary file");
    }
    take(std::string_view(piece.data(), got.value));
    offset += got.value;
  }
  for (std::string_view rest(buffer_); !rest.empty();) {
    const std::string_view part = rest.substr(0, kBufferBytes);
    take(part);
    rest.remove_prefix(part.size());
  }
}

}  // namespace services::files
