// How a fuzzer's input bytes become the input of one run, for the fuzz
// targets (decoding) and the seed maker (encoding). Every byte string is a
// valid input; nothing here fails.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Bytes read from the terminal at once, after a pause.
struct TimedChunk {
  std::chrono::milliseconds gap{0};  // since the previous read
  std::string bytes;                 // 1..32 bytes, once decoded
};

// Byte 0: the screen width, 1 + b % 160. Bytes 1 and 2: the cursor's row
// (1 + b % 24) and column (1 + b % width) where the entry begins. Then
// chunks: a head byte, whose low 5 bits give the length - 1 and high 3 bits
// the pause before it (kGaps), and that many bytes (fewer at the end).
struct KeyEntryInput {
  int width = 80;
  int row = 1;
  int column = 1;
  std::vector<TimedChunk> chunks;
};

// Pauses around the Esc timeout (50 ms) and well past it.
inline constexpr std::chrono::milliseconds kGaps[8] = {
    std::chrono::milliseconds(0),   std::chrono::milliseconds(1),
    std::chrono::milliseconds(20),  std::chrono::milliseconds(49),
    std::chrono::milliseconds(50),  std::chrono::milliseconds(51),
    std::chrono::milliseconds(120), std::chrono::milliseconds(1000)};

inline unsigned char ByteOf(std::string_view data, std::size_t at) {
  return at < data.size() ? static_cast<unsigned char>(data[at]) : 0;
}

inline KeyEntryInput DecodeKeyEntryInput(std::string_view data) {
  KeyEntryInput input;
  input.width = 1 + ByteOf(data, 0) % 160;
  input.row = 1 + ByteOf(data, 1) % 24;
  input.column = 1 + ByteOf(data, 2) % input.width;
  std::size_t at = 3;
  while (at < data.size()) {
    const unsigned char head = ByteOf(data, at++);
    TimedChunk chunk;
    chunk.gap = kGaps[head >> 5];
    chunk.bytes = std::string(data.substr(at, (head & 0x1F) + 1u));
    at += chunk.bytes.size();
    if (!chunk.bytes.empty()) input.chunks.push_back(std::move(chunk));
  }
  return input;
}

// The input that gives `input`; gaps are rounded to the nearest of kGaps
// at or below them, and chunks longer than 32 bytes are split.
inline std::string EncodeKeyEntryInput(const KeyEntryInput& input) {
  std::string out;
  out.push_back(static_cast<char>((input.width - 1) % 160));
  out.push_back(static_cast<char>((input.row - 1) % 24));
  out.push_back(static_cast<char>((input.column - 1) % input.width));
  for (const TimedChunk& chunk : input.chunks) {
    unsigned gap = 0;
    while (gap < 7 && kGaps[gap + 1] <= chunk.gap) ++gap;
    for (std::size_t at = 0; at < chunk.bytes.size(); at += 32) {
      const std::string_view part =
          std::string_view(chunk.bytes).substr(at, 32);
      out.push_back(
          static_cast<char>((at == 0 ? gap << 5 : 0) | (part.size() - 1)));
      out.append(part);
    }
  }
  return out;
}

// Bytes 0 and 1: the length of NAME.KEY, little-endian (cut to what
// follows). Then NAME.KEY, and the rest is NAME.ADD.
struct ConversionInput {
  std::string key_file;
  std::string address_file;
};

inline ConversionInput DecodeConversionInput(std::string_view data) {
  const std::size_t length =
      ByteOf(data, 0) | static_cast<std::size_t>(ByteOf(data, 1)) << 8;
  const std::string_view rest = data.substr(data.size() < 2 ? data.size() : 2);
  ConversionInput input;
  input.key_file = std::string(rest.substr(0, length));
  input.address_file = std::string(rest.substr(input.key_file.size()));
  return input;
}

inline std::string EncodeConversionInput(const ConversionInput& input) {
  const std::size_t length = input.key_file.size();
  std::string out;
  out.push_back(static_cast<char>(length & 0xFF));
  out.push_back(static_cast<char>((length >> 8) & 0xFF));
  return out + input.key_file + input.address_file;
}

}  // namespace fuzz
