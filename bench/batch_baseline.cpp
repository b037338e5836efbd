// The least work a batch of conversions can take, to measure
// addrexport-batch against: per billing code the same file calls (both
// inputs opened read-only, one positioned read of the header, of each key
// record and of each live key's address record; the export gathered in a
// 64 KiB buffer and written with write() to a temporary file created new
// beside NAME.ASC, flushed to the device, renamed into place, and the
// folder flushed), with N threads taking codes from one shared counter.
// Writes the same bytes as the batch. Not the batch: no name lookup
// ignoring case, no messages beyond a line on standard error, no progress
// line, no stop signals.
//
//   addrexport_batch_baseline OUTPUT_DIR JOBS CODE...
//
// CODE is a path without its extension: DIR/C00 reads DIR/C00.KEY and
// DIR/C00.ADD and writes OUTPUT_DIR/C00.ASC, which must not exist yet.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "baseline_records.hpp"
#include "batch_calls.hpp"

namespace {

constexpr std::size_t kKeyRecordLength = 57;
constexpr std::size_t kAddressRecordLength = 128;
constexpr std::size_t kFieldWidths[] = {28, 25, 25, 25, 25};
constexpr std::size_t kBufferBytes = 64 * 1024;

[[noreturn]] void Fail(const std::string& what) {
  bench::Fail("addrexport_batch_baseline", what);
}
int Open(const std::string& path, int flags, mode_t mode = 0) {
  return bench::OpenOrFail("addrexport_batch_baseline", path, flags, mode);
}

constexpr char kProgram[] = "addrexport_batch_baseline";

// The export buffer: bytes are gathered until exactly 64 KiB are there,
// then handed to write() in one call (the rest at the end).
class Output {
 public:
  Output(int fd, const std::string& path)
      : fd_(fd), path_(path), buffer_(new char[kBufferBytes]) {}

  void Append(const char* bytes, std::size_t size) {
    while (size > 0) {
      const std::size_t part = std::min(size, kBufferBytes - used_);
      std::memcpy(buffer_.get() + used_, bytes, part);
      used_ += part;
      bytes += part;
      size -= part;
      if (used_ == kBufferBytes) Flush();
    }
  }

  void Flush() {
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t n = write(fd_, buffer_.get() + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail(path_);
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }

 private:
  int fd_;
  const std::string& path_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

std::atomic<unsigned> g_next_temporary{0};

void Convert(const std::string& code, const std::string& output_dir) {
  const std::size_t slash = code.rfind('/');
  const std::string name =
      slash == std::string::npos ? code : code.substr(slash + 1);
  const std::string target = output_dir + "/" + name + ".ASC";
  const std::string temporary = output_dir + "/." + name + ".ASC." +
                                std::to_string(getpid()) + "." +
                                std::to_string(g_next_temporary++);

  const int keys = Open(code + ".KEY", O_RDONLY);
  const int addresses = Open(code + ".ADD", O_RDONLY);
  const int out =
      Open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  Output output(out, temporary);

  char line[kAddressRecordLength + 5 + 2];
  const std::int16_t key_count =
      bench::WalkExported(kProgram, keys, addresses, [&](const char* address) {
        std::size_t from = 0;
        std::size_t to = 0;
        for (const std::size_t width : kFieldWidths) {
          std::memcpy(line + to, address + from, width);
          to += width;
          line[to++] = '|';
          from += width;
        }
        line[to++] = '\r';
        line[to++] = '\n';
        output.Append(line, to);
      });
  if (key_count >= 2) output.Append("\r\n", 2);
  close(keys);
  close(addresses);
  output.Flush();
  bench::PlaceOrFail("addrexport_batch_baseline", out, temporary, target,
                     output_dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: addrexport_batch_baseline OUTPUT_DIR JOBS CODE...\n",
               stderr);
    return 2;
  }
  const std::string output_dir = argv[1];
  const int jobs = bench::JobsOf(argv[2]);
  if (jobs == 0) {
    std::fputs("addrexport_batch_baseline: JOBS must be a positive number\n",
               stderr);
    return 2;
  }
  std::vector<std::string> codes(argv + 3, argv + argc);
  bench::RunJobs(codes, jobs, [&] {
    return [&](const std::string& code) { Convert(code, output_dir); };
  });
  return 0;
}
