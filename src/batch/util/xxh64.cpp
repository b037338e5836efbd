// XXH64 as its algorithm is published: four lanes over stripes of 32
// bytes, then the rest in pieces of 8, 4 and 1, then the avalanche; the
// input read as little-endian words whatever the machine.
#include "batch/util/xxh64.hpp"

#include <bit>
#include <cstring>

namespace batch {
namespace {

// Hashes a whole buffer in one call and writes the result as hex. Round mixes one word into an
// accumulator, and Merge folds a finished lane into the hash; both serve Xxh64, which keeps no
// state between calls. All arithmetic is unsigned 64-bit and wraps by design, so a changed
// constant, rotation or order of steps gives different hashes.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// A little-endian word at `at`.
template <typename Word>
Word Read(const char* at) {
  Word value;
  // Copied rather than read through a cast pointer, since `at` may have any alignment.
  std::memcpy(&value, at, sizeof value);
  if constexpr (std::endian::native == std::endian::big) {
    if constexpr (sizeof value == 8) {
      value = __builtin_bswap64(value);
    } else {
      value = __builtin_bswap32(value);
    }
  }
  return value;
}

std::uint64_t Round(std::uint64_t accumulator, std::uint64_t lane) {
  accumulator += lane * kPrime2;
  accumulator = std::rotl(accumulator, 31);
  return accumulator * kPrime1;
}

std::uint64_t Merge(std::uint64_t accumulator, std::uint64_t lane) {
  accumulator ^= Round(0, lane);
  return accumulator * kPrime1 + kPrime4;
}

}  // namespace

std::uint64_t Xxh64(std::string_view bytes) {
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  std::uint64_t hash;
  if (bytes.size() >= 32) {
    std::uint64_t v1 = kPrime1 + kPrime2;
    std::uint64_t v2 = kPrime2;
    std::uint64_t v3 = 0;
    std::uint64_t v4 = 0 - kPrime1;
    // An input of 77 bytes takes two stripes here, 64 bytes, and leaves 13 for the steps below:
    // one piece of 8, one of 4 and one of 1.
    for (; end - at >= 32; at += 32) {
      v1 = Round(v1, Read<std::uint64_t>(at));
      v2 = Round(v2, Read<std::uint64_t>(at + 8));
      v3 = Round(v3, Read<std::uint64_t>(at + 16));
      v4 = Round(v4, Read<std::uint64_t>(at + 24));
    }
    hash = std::rotl(v1, 1) + std::rotl(v2, 7) + std::rotl(v3, 12) +
           std::rotl(v4, 18);
    hash = Merge(hash, v1);
    hash = Merge(hash, v2);
    hash = Merge(hash, v3);
    hash = Merge(hash, v4);
  } else {
    hash = kPrime5;
  }
  // The full length is added, not just what the stripes left over.
  hash += bytes.size();
  for (; end - at >= 8; at += 8) {
    hash ^= Round(0, Read<std::uint64_t>(at));
    hash = std::rotl(hash, 27) * kPrime1 + kPrime4;
  }
  // At most 7 bytes remain after the loop above, so one test is enough.
  if (end - at >= 4) {
    hash ^= static_cast<std::uint64_t>(Read<std::uint32_t>(at)) * kPrime1;
    hash = std::rotl(hash, 23) * kPrime2 + kPrime3;
    at += 4;
  }
  for (; at < end; ++at) {
    // The cast to unsigned char keeps bytes above 127 from being sign-extended.
    hash ^=
        static_cast<std::uint64_t>(static_cast<unsigned char>(*at)) * kPrime5;
    hash = std::rotl(hash, 11) * kPrime1;
  }
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

void AppendXxh64Hex(std::uint64_t hash, std::string* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char text[16];
  // Filled from the last digit back, so leading zeros stay: 0x2A becomes fourteen zeros and 2a.
  for (int i = 15; i >= 0; --i) {
    text[i] = kDigits[hash & 0xF];
    hash >>= 4;
  }
  out->append(text, sizeof text);
}

}  // namespace batch
