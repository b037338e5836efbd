// The earlier report's bytes: positioned reads of a file, or a stream's
// bytes as they come, copied to a spool for the reads after the first pass.
#include "batch/sinks/old_report.hpp"

#include <sysexits.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <streambuf>
#include <vector>

#include "batch/job/code_error.hpp"
#include "batch/util/signal_name.hpp"
#include "services/files/file_error.hpp"
#include "services/files/spool.hpp"

namespace batch {

using services::files::Access;
using services::files::FileStatus;
using services::files::HostPath;
using services::files::NodeKind;
using services::files::OsResult;

namespace {

// How long a stream is waited for before the stop signals are looked at
// again, and how much is read at once.
constexpr std::chrono::milliseconds kTick{50};
constexpr std::size_t kPieceBytes = 64 * 1024;

}  // namespace

// A streambuf over the report's descriptor: positioned reads of a file; or
// a stream read in order, copied to the spool, then the spool read again.
class OldReport::Buffer final : public std::streambuf {
 public:
  Buffer(services::files::Os& os, std::string path, int fd, bool stream,
         const HostPath& spool_folder, std::function<int()> stop_signal)
      : os_(os),
        path_(std::move(path)),
        fd_(fd),
        streaming_(stream),
        piece_(kPieceBytes),
        stop_signal_(std::move(stop_signal)) {
    if (streaming_) {
      spool_ = std::make_unique<services::files::Spool>(os_, spool_folder);
    }
    setg(piece_.data(), piece_.data(), piece_.data());
  }
  ~Buffer() override { (void)os_.Close(fd_); }

  std::optional<RunOutputRefusal> interrupted() const { return interrupted_; }
  void StopWatching() { stop_signal_ = nullptr; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (interrupted_) return traits_type::eof();
    const std::size_t got = streaming_ ? FromStream() : FromFile();
    if (got == 0) return traits_type::eof();
    setg(piece_.data(), piece_.data(), piece_.data() + got);
    offset_ += got;
    return traits_type::to_int_type(*gptr());
  }

  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override {
    if (dir != std::ios_base::cur) return pos_type(off_type(-1));
    const off_type now = static_cast<off_type>(offset_) - (egptr() - gptr());
    return seekpos(pos_type(now + off), which);
  }

  // Seeking ends a stream's first pass; before its end it has none.
  pos_type seekpos(pos_type position,
                   std::ios_base::openmode /*which*/) override {
    if (position < 0 || (streaming_ && !at_end_)) return pos_type(off_type(-1));
    streaming_ = false;
    offset_ = static_cast<std::uint64_t>(off_type(position));
    setg(piece_.data(), piece_.data(), piece_.data());
    return position;
  }

 private:
  // The stop signal that has arrived, once it has: the reading ends.
  bool Stopped() {
    if (!stop_signal_) return false;
    const int signal_number = stop_signal_();
    if (signal_number == 0) return false;
    interrupted_ =
        RunOutputRefusal{128 + signal_number,
                         "stopped by " + SignalName(signal_number) +
                             " while reading " + path_ + "; nothing converted"};
    return true;
  }

  void Failed(int host_errno) {
    interrupted_ = RunOutputRefusal{
        EX_NOINPUT, "cannot read " + path_ + ": " + HostErrorText(host_errno)};
  }

  // The next piece of a file, or of the spool a stream was copied to.
  std::size_t FromFile() {
    if (Stopped()) return 0;
    try {
      if (spool_) return spool_->ReadAt(offset_, piece_);
    } catch (const services::files::FileError& e) {
      const CodeError error = ErrorOf(e);
      interrupted_ = RunOutputRefusal{error.status(), error.message()};
      return 0;
    }
    const OsResult<std::size_t> got = os_.PRead(fd_, piece_, offset_);
    if (!got.ok()) {
      Failed(got.error);
      return 0;
    }
    return got.value;
  }

  // The stream's next bytes as they come, each copied to the spool;
  // waiting for them, a tick at a time, for as long as no stop signal
  // comes. 0 at the stream's end.
  std::size_t FromStream() {
    for (;;) {
      const OsResult<std::size_t> got = os_.ReadStream(fd_, piece_, kTick);
      if (got.ok()) {
        if (got.value == 0) {
          at_end_ = true;
          return 0;
        }
        try {
          spool_->Append(std::string_view(piece_.data(), got.value));
        } catch (const services::files::FileError& e) {
          const CodeError error = ErrorOf(e);
          interrupted_ = RunOutputRefusal{error.status(), error.message()};
          return 0;
        }
        return got.value;
      }
      if (got.error != EAGAIN) {
        Failed(got.error);
        return 0;
      }
      if (Stopped()) return 0;
    }
  }

  services::files::Os& os_;
  std::string path_;
  int fd_;
  bool streaming_;       // read in order, not yet to its end
  bool at_end_ = false;  // a stream read to its end, all in the spool
  std::unique_ptr<services::files::Spool> spool_;  // a stream's copy
  std::vector<char> piece_;
  std::uint64_t offset_ = 0;  // of the byte after the piece held
  std::function<int()> stop_signal_;
  std::optional<RunOutputRefusal> interrupted_;
};

OldReport::OldReport(services::files::Os& os, const std::string& path,
                     const HostPath& spool_folder,
                     std::function<int()> stop_signal) {
  const auto refuse = [&](const std::string& why) {
    throw RunOutputRefusal{EX_NOINPUT, "cannot read " + path + ": " + why};
  };
  // Opened as a path first: what it is, judged before anything is opened
  // that could wait.
  const OsResult<int> path_fd = os.OpenPath(HostPath(path));
  if (!path_fd.ok()) refuse(HostErrorText(path_fd.error));
  const OsResult<FileStatus> status = os.FStat(path_fd.value);
  if (!status.ok()) {
    (void)os.Close(path_fd.value);
    refuse(HostErrorText(status.error));
  }
  if (status.value.node == NodeKind::kDirectory) {
    (void)os.Close(path_fd.value);
    refuse("it is a folder, not a report");
  }
  const OsResult<int> opened = os.Reopen(path_fd.value, Access::kReadOnly);
  (void)os.Close(path_fd.value);
  if (!opened.ok()) refuse(HostErrorText(opened.error));
  // A FIFO, a pipe, a device: read in order, as it comes.
  const bool stream = status.value.node != NodeKind::kRegular &&
                      status.value.node != NodeKind::kBlockDevice;
  buffer_ = std::make_unique<Buffer>(os, path, opened.value, stream,
                                     spool_folder, std::move(stop_signal));
  stream_ = std::make_unique<std::istream>(buffer_.get());
}

OldReport::~OldReport() = default;

std::istream& OldReport::stream() { return *stream_; }

std::optional<RunOutputRefusal> OldReport::Interrupted() const {
  return buffer_->interrupted();
}

void OldReport::StopWatching() { buffer_->StopWatching(); }

}  // namespace batch
