// XXH64 against the values `xxhsum -H1` prints for the same bytes, at the
// lengths that take each of its paths: no stripe, stripes and every kind
// of tail, and a whole address record.
#include "batch/util/xxh64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace batch {
namespace {

// Bytes 0, 1, 2, ... up to `length` - 1.
std::string Counting(std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) {
    bytes.push_back(static_cast<char>(i));
  }
  return bytes;
}

TEST(Xxh64, AsXxhsumPrintsIt) {
  struct Case {
    std::string bytes;
    const char* hex;
  };
  const Case cases[] = {
      {"", "ef46db3751d8e999"},
      {"a", "d24ec4f1a98c6e5b"},
      {"abc", "44bc2cf5ad770999"},
      {Counting(39), "00a396ef1679a859"},   // a stripe, 4 and 3 bytes more
      {Counting(100), "6ac1e58032166597"},  // 3 stripes, 8 and 4 bytes more
      {Counting(128), "7a7fe14647b9ab92"},  // an address record's length
      {std::string(128, ' '), "ab57af739fd4c59f"},
      {std::string(128, '\0'), "6f975641f69e7c17"},
  };
  for (const Case& c : cases) {
    std::string hex;
    AppendXxh64Hex(Xxh64(c.bytes), &hex);
    EXPECT_EQ(hex, c.hex) << c.bytes.size() << " bytes";
  }
}

// Bytes above 127 are taken unsigned, and the hex keeps its leading zeros.
TEST(Xxh64, HighBytesAndLeadingZeros) {
  std::string hex;
  AppendXxh64Hex(0x00000000000000abULL, &hex);
  EXPECT_EQ(hex, "00000000000000ab");
  hex.clear();
  AppendXxh64Hex(Xxh64("\x81\xff"), &hex);
  EXPECT_EQ(hex, "6d2ed5c3aa7ee3c8");
}

}  // namespace
}  // namespace batch
