// The bytes handed on to takers on threads of their own: every taker gets
// every byte once, in order, however the appends fall across the pieces
// and however slow a taker is; a taker's failure comes back to the caller;
// bytes abandoned end the takers without the pieces not yet taken.
#include "batch/util/bytes_behind.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch/util/sha256.hpp"

namespace batch {
namespace {

// A stream several rings long, each byte telling its place.
std::string Stream(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  }
  return bytes;
}

TEST(BytesBehindTest, EveryTakerGetsEveryByteInOrder) {
  constexpr std::size_t kRing = BytesBehind::kPieceBytes * BytesBehind::kPieces;
  const std::string stream = Stream(3 * kRing + 12345);
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;  // of the appends, in turn
    // Written into the pieces lent by Room, each append at most the room
    // there is, instead of by Append.
    bool lent = false;
  } cases[] = {
      {"one append", {stream.size()}},
      {"a piece at a time", {BytesBehind::kPieceBytes}},
      {"lines", {1, 131, 7, 0, 4096, 65536, 3}},
      {"a piece and a byte", {BytesBehind::kPieceBytes + 1}},
      {"lent, whole pieces", {BytesBehind::kPieceBytes}, true},
      {"lent, reads that fall across pieces", {65536, 5, 99999}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string copied;
    Sha256 hash;
    {
      BytesBehind behind({[&](std::string_view bytes) {
                            // The slow taker: the caller waits for it, never
                            // past it.
                            std::this_thread::sleep_for(
                                std::chrono::microseconds(50));
                            copied.append(bytes);
                          },
                          [&](std::string_view bytes) { hash.Update(bytes); }});
      for (std::size_t at = 0, turn = 0; at < stream.size(); ++turn) {
        std::size_t size = c.sizes[turn % c.sizes.size()];
        if (c.lent) {
          const std::span<char> room = behind.Room();
          ASSERT_FALSE(room.empty());
          size = std::min({size, room.size(), stream.size() - at});
          std::copy_n(stream.data() + at, size, room.data());
          behind.Filled(size);
        } else {
          behind.Append(std::string_view(stream).substr(at, size));
        }
        at += size;
      }
      behind.Finish();
    }
    EXPECT_TRUE(copied == stream) << copied.size() << " of " << stream.size();
    Sha256 whole;
    whole.Update(stream);
    EXPECT_EQ(hash.HexDigest(), whole.HexDigest());
  }
}

TEST(BytesBehindTest, ATakersFailureComesBackToTheCaller) {
  const std::string stream = Stream(BytesBehind::kPieceBytes * 3);
  BytesBehind behind(
      {[](std::string_view) { throw std::runtime_error("the disk is full"); },
       [](std::string_view) {}});
  behind.Append(stream);  // handed over before the failure is known
  try {
    behind.Finish();
    FAIL() << "Finish did not raise the taker's failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the disk is full");
  }
  // And every later append, or piece lent, raises it too, without waiting.
  EXPECT_THROW(behind.Append("more"), std::runtime_error);
  EXPECT_THROW(behind.Room(), std::runtime_error);
}

TEST(BytesBehindTest, BytesAbandonedEndTheTakersWithoutTheRest) {
  // A ring's worth, handed over at once; the taker needs 20 ms a piece.
  const std::string stream =
      Stream(BytesBehind::kPieceBytes * BytesBehind::kPieces);
  std::size_t taken = 0;
  {
    BytesBehind behind({[&](std::string_view bytes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      taken += bytes.size();
    }});
    behind.Append(stream);
  }  // no Finish: a run stopped
  // The piece being taken is finished, the others are let go.
  EXPECT_LT(taken, stream.size());
}

}  // namespace
}  // namespace batch
