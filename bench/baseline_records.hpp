// The record reads both baselines make, as plainly as they can be made:
// one positioned read per record, the bytes past the end as zeros, and the
// 16-bit field decoded. Standard C++ and POSIX only; no project code, so
// that a baseline costs what the reads cost and nothing else.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

// Reports the failed call and ends the baseline.
[[noreturn]] inline void FailCall(const char* program, const char* what) {
  std::fprintf(stderr, "%s: %s: %s\n", program, what, std::strerror(errno));
  _exit(1);
}

// One positioned read of record n; what lies beyond the end reads as 0.
inline void ReadRecord(const char* program, int fd, char* record,
                       std::size_t length, std::int64_t n) {
  const auto offset = static_cast<off_t>((n - 1) * static_cast<off_t>(length));
  ssize_t got;
  do {
    got = pread(fd, record, length, offset);
  } while (got < 0 && errno == EINTR);
  if (got < 0) FailCall(program, "pread");
  std::memset(record + got, 0, length - static_cast<std::size_t>(got));
}

inline std::int16_t DecodeInteger(const char* bytes) {
  const auto low = static_cast<unsigned char>(bytes[0]);
  const auto high = static_cast<unsigned char>(bytes[1]);
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(low | (high << 8)));
}

}  // namespace bench
