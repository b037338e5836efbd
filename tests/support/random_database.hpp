// Seeded random and damaged databases: key index and address files of
// every shape a damaged disk or a careless program could leave, the same
// for the same seed on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>

namespace test_support {

inline constexpr std::size_t kRandomKeyLength = 57;
inline constexpr std::size_t kRandomAddressLength = 128;

class RandomDatabase {
 public:
  explicit RandomDatabase(std::uint32_t seed) : engine_(seed) {}

  std::size_t Below(std::size_t n) {
    return static_cast<std::size_t>(engine_()) % n;
  }
  bool OneIn(std::size_t n) { return Below(n) == 0; }

  std::string RandomBytes(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(Byte());
    return out;
  }

  // A key count of any sign: below 2, within the file, past its end.
  int KeyCount(std::size_t records) {
    constexpr int kCounts[] = {-32768, -1000, -2, -1, 0, 1, 2, 3};
    switch (Below(8)) {
      case 0:
        return kCounts[Below(std::size(kCounts))];
      case 1:
        return static_cast<int>(records + Below(40));
      case 2:
        return OneIn(8) ? 32767 : static_cast<int>(Below(70000)) - 35000;
      default:
        return static_cast<int>(records);
    }
  }

  std::string Pointer(int value) {
    const auto bits = static_cast<std::uint16_t>(value);
    return {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
  }

  // Key records whose pointers mostly fall on the address records.
  std::string KeyFile(std::size_t address_records) {
    const std::size_t records = 1 + Below(60);
    std::string out = RandomBytes(12) + Pointer(KeyCount(records)) +
                      RandomBytes(kRandomKeyLength - 14);
    for (std::size_t n = 2; n <= records; ++n) {
      std::string name = RandomBytes(12);
      if (OneIn(4)) name.replace(0, 6, "||||||");
      if (OneIn(8)) name.replace(0, 6, OneIn(2) ? "|||||X" : "X|||||");
      int pointer = static_cast<int>(Below(address_records + 6)) - 2;
      if (OneIn(10)) pointer = OneIn(2) ? -32768 : 32767;
      if (OneIn(10)) pointer = static_cast<int>(Below(65536)) - 32768;
      out += name + Pointer(pointer) + RandomBytes(kRandomKeyLength - 14);
    }
    return out;
  }

  // Address records of text bytes 32..255, a few with a control byte.
  std::string AddressFile(std::size_t records) {
    std::string out;
    for (std::size_t n = 0; n < records; ++n) {
      std::string record;
      for (std::size_t i = 0; i < kRandomAddressLength; ++i) {
        record.push_back(static_cast<char>(32 + Below(224)));
      }
      if (OneIn(4))
        record[Below(kRandomAddressLength)] = static_cast<char>(Below(32));
      out += record;
    }
    return out;
  }

  // Damage of every kind: cut at any byte, bytes changed, junk appended, or
  // nothing but junk.
  std::string Damage(std::string file) {
    switch (Below(6)) {
      case 0:
        file.resize(Below(file.size() + 1));
        break;
      case 1:
        for (std::size_t i = 1 + Below(8); i > 0 && !file.empty(); --i) {
          file[Below(file.size())] = Byte();
        }
        break;
      case 2:
        file += RandomBytes(Below(200));
        break;
      case 3:
        file = RandomBytes(Below(3000));
        break;
      default:
        break;  // left whole
    }
    return file;
  }

 private:
  char Byte() { return static_cast<char>(engine_() & 0xFF); }

  std::mt19937 engine_;
};

}  // namespace test_support
