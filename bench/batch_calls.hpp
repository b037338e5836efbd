// What the batch benchmark's baseline and limit share: the calls that end
// the program on a failure, the write of a whole buffer, and the jobs that
// take the codes from one counter. Standard C++ and POSIX only.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

// Reports what failed and ends the program.
[[noreturn]] inline void Fail(const char* program, const std::string& what) {
  std::fprintf(stderr, "%s: %s: %s\n", program, what.c_str(),
               std::strerror(errno));
  _exit(1);
}

inline int OpenOrFail(const char* program, const std::string& path, int flags,
                      mode_t mode = 0) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Fail(program, path);
  return fd;
}

inline void SyncOrFail(const char* program, int fd, const std::string& path) {
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  if (result != 0) Fail(program, path);
}

// Puts the written file `fd`, at `temporary`, in place of `target` in
// `folder`: flushed, closed, renamed where nothing stands, and the folder
// flushed.
inline void PlaceOrFail(const char* program, int fd,
                        const std::string& temporary, const std::string& target,
                        const std::string& folder) {
  SyncOrFail(program, fd, temporary);
  if (close(fd) != 0) Fail(program, temporary);
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(),
                RENAME_NOREPLACE) != 0) {
    Fail(program, target);
  }
  const int opened = OpenOrFail(program, folder, O_RDONLY | O_DIRECTORY);
  SyncOrFail(program, opened, folder);
  close(opened);
}

// The number of jobs in `text`, a positive number; 0 otherwise.
inline int JobsOf(std::string_view text) {
  int jobs = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (error != std::errc() || end != text.data() + text.size() || jobs < 1) {
    return 0;
  }
  return jobs;
}

// Runs `convert` (made for each job by `make`) on every code, with `jobs`
// threads taking the codes from one shared counter.
template <typename Make>
void RunJobs(const std::vector<std::string>& codes, int jobs, Make make) {
  jobs = std::min(jobs, static_cast<int>(codes.size()));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j) {
    workers.emplace_back([&] {
      auto convert = make();
      for (;;) {
        const std::size_t i = next++;
        if (i >= codes.size()) return;
        convert(codes[i]);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
}

}  // namespace bench
