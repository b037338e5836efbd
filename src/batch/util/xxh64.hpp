// XXH64, the 64-bit hash of the xxHash family, with seed 0: a short digest
// of a record's bytes that costs a few dozen cycles for 128 of them, and
// that `xxhsum -H1` (and every xxHash library) computes too. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace batch {

// The hash of `bytes`, seed 0.
std::uint64_t Xxh64(std::string_view bytes);

// The hash as xxhsum writes it: 16 lower-case hexadecimal digits, the
// most significant first. Appended to *out.
void AppendXxh64Hex(std::uint64_t hash, std::string* out);

}  // namespace batch
