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

namespace {

constexpr std::size_t kKeyRecordLength = 57;
constexpr std::size_t kAddressRecordLength = 128;
constexpr std::size_t kFieldWidths[] = {28, 25, 25, 25, 25};
constexpr std::size_t kBufferBytes = 64 * 1024;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "addrexport_batch_baseline: %s: %s\n", what.c_str(),
               std::strerror(errno));
  _exit(1);
}

int Open(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Fail(path);
  return fd;
}

void Sync(int fd, const std::string& path) {
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  if (result != 0) Fail(path);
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
  Sync(out, temporary);
  if (close(out) != 0) Fail(temporary);
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(),
                RENAME_NOREPLACE) != 0) {
    Fail(target);
  }
  const int folder = Open(output_dir, O_RDONLY | O_DIRECTORY);
  Sync(folder, output_dir);
  close(folder);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: addrexport_batch_baseline OUTPUT_DIR JOBS CODE...\n",
               stderr);
    return 2;
  }
  const std::string output_dir = argv[1];
  const std::string_view jobs_text(argv[2]);
  int jobs = 0;
  const auto [end, error] = std::from_chars(
      jobs_text.data(), jobs_text.data() + jobs_text.size(), jobs);
  if (error != std::errc() || end != jobs_text.data() + jobs_text.size() ||
      jobs < 1) {
    std::fputs("addrexport_batch_baseline: JOBS must be a positive number\n",
               stderr);
    return 2;
  }
  std::vector<std::string> codes(argv + 3, argv + argc);
  jobs = std::min(jobs, static_cast<int>(codes.size()));

  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j) {
    workers.emplace_back([&] {
      for (;;) {
        const std::size_t i = next++;
        if (i >= codes.size()) return;
        Convert(codes[i], output_dir);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  return 0;
}
