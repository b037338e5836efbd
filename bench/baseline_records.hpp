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

// The key walk and the selection rule, as plainly as they can be made:
// calls `exported` with the 128 bytes of every address record they export,
// in key order; returns the key count.
template <typename Exported>
std::int16_t WalkExported(const char* program, int keys, int addresses,
                          Exported exported) {
  char key[57];
  char address[128];
  ReadRecord(program, keys, key, sizeof key, 1);
  const std::int16_t key_count = DecodeInteger(key + 12);
  for (std::int32_t n = 2; n <= key_count; ++n) {
    ReadRecord(program, keys, key, sizeof key, n);
    const std::int16_t pointer = DecodeInteger(key + 12);
    if (pointer <= 2 || std::memcmp(key, "||||||", 6) == 0) continue;
    ReadRecord(program, addresses, address, sizeof address, pointer);
    bool selected = true;
    for (const char c : address) {
      if (static_cast<unsigned char>(c) < 32) selected = false;
    }
    if (selected) exported(static_cast<const char*>(address));
  }
  return key_count;
}

}  // namespace bench
