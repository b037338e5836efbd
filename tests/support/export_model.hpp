// The export a database gives, worked out from its bytes alone, apart from
// the converter: the key count in bytes 12..13 of record 1; key records 2
// up to it; a key is live with a pointer above 2 and a name not beginning
// "||||||"; its address record is exported when none of its 128 bytes is
// below 32. Bytes beyond a file's end read as 0.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace test_support {

inline unsigned char FileByte(std::string_view file, std::size_t at) {
  return at < file.size() ? static_cast<unsigned char>(file[at]) : 0;
}

inline int FileInt16(std::string_view file, std::size_t at) {
  const int value = FileByte(file, at) | (FileByte(file, at + 1) << 8);
  return value >= 0x8000 ? value - 0x10000 : value;
}

inline std::string ModelExport(std::string_view keys,
                               std::string_view addresses) {
  constexpr std::size_t kKeyLength = 57;
  constexpr std::size_t kAddressLength = 128;
  const int key_count = FileInt16(keys, 12);
  if (key_count < 2) return {};
  std::string out;
  for (int n = 2; n <= key_count; ++n) {
    const std::size_t key = static_cast<std::size_t>(n - 1) * kKeyLength;
    const int pointer = FileInt16(keys, key + 12);
    if (pointer <= 2) continue;
    bool deleted = true;
    for (std::size_t i = 0; i < 6; ++i) {
      deleted = deleted && FileByte(keys, key + i) == '|';
    }
    if (deleted) continue;
    const std::size_t at =
        static_cast<std::size_t>(pointer - 1) * kAddressLength;
    std::string record;
    bool clean = true;
    for (std::size_t i = 0; i < kAddressLength; ++i) {
      const unsigned char b = FileByte(addresses, at + i);
      clean = clean && b >= 32;
      record.push_back(static_cast<char>(b));
    }
    if (!clean) continue;
    std::size_t offset = 0;
    for (const std::size_t width : {28u, 25u, 25u, 25u, 25u}) {
      out += record.substr(offset, width) + "|";
      offset += width;
    }
    out += "\r\n";
  }
  return out + "\r\n";
}

}  // namespace test_support
