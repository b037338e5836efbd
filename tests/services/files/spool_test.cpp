// The spool: bytes read back in order whether they stayed in memory or went
// to its unnamed file, no name left in the folder, and the failures of its
// host calls.
#include "services/files/spool.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <span>
#include <string>

#include "support/faulty_os.hpp"
#include "support/run_test_util.hpp"
#include "support/temp_dir.hpp"

namespace services::files {
namespace {

using services::errors::ErrorNumber;
using test_support::FaultyOs;

// Bytes step by 31 from the seed, modulo 256: seed 0 gives 0, 31, 62 and seed 1 gives 1, 32, 63.
// Neighbouring pieces therefore differ at each position, and swapped or repeated ones show up in
// the comparison. Seeds 256 apart give the same bytes.
std::string Pattern(std::size_t size, int seed) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) {
    bytes.push_back(
        static_cast<char>((i * 31 + static_cast<std::size_t>(seed)) % 256));
  }
  return bytes;
}

std::string ReadBackAll(Spool& spool) {
  std::string all;
  spool.ReadBack([&](std::string_view piece) {
    // A piece appended whole must still come back split: 3 * kBufferBytes + 7 bytes need at least
    // four pieces.
    EXPECT_LE(piece.size(), Spool::kBufferBytes);
    all.append(piece);
  });
  return all;
}

// The same, read into buffers of `lent` bytes that the caller lends.
std::string ReadIntoAll(Spool& spool, std::size_t lent) {
  std::string all;
  std::string buffer(lent, '\0');
  // The same buffer is lent each time, so the second callback has to copy its bytes out before the
  // next fill overwrites them.
  spool.ReadInto([&] { return std::span<char>(buffer); },
                 [&](std::size_t filled) {
                   // A fill of zero bytes is not to be reported, so an empty spool must not reach
                   // this callback at all.
                   EXPECT_GE(filled, 1u);
                   EXPECT_LE(filled, lent);
                   all.append(buffer, 0, filled);
                 });
  return all;
}

class SpoolTest : public test_support::InTempDir {};

TEST_F(SpoolTest, EveryByteComesBackInOrder) {
  struct Case {
    const char* name;
    std::size_t pieces;
    std::size_t piece_size;
  } cases[] = {
      {"nothing", 0, 0},
      {"a few lines in memory", 10, 100},
      {"exactly one buffer", 1, Spool::kBufferBytes},
      {"many buffers through the file", 3000, 123},
      {"one piece larger than a buffer", 1, 3 * Spool::kBufferBytes + 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyOs os;
    std::string expected;
    Spool spool(os, HostPath("."));
    for (std::size_t i = 0; i < c.pieces; ++i) {
      const std::string piece = Pattern(c.piece_size, static_cast<int>(i));
      spool.Append(piece);
      expected += piece;
    }
    EXPECT_EQ(spool.size(), expected.size());
    EXPECT_EQ(ReadBackAll(spool), expected);
    // Reading must not use up the bytes or leave a position behind that a later read starts from.
    EXPECT_EQ(ReadBackAll(spool), expected) << "read back a second time";
    EXPECT_EQ(ReadIntoAll(spool, 1000), expected) << "into small buffers";
    EXPECT_EQ(ReadIntoAll(spool, 3 * Spool::kBufferBytes), expected)
        << "into large buffers";
    // From any byte on, across the file and the buffer, and past the end.
    for (const std::uint64_t at :
         {std::uint64_t{0}, std::uint64_t{1}, expected.size() / 3 + 5,
          std::uint64_t{Spool::kBufferBytes - 1}, expected.size() - 1,
          std::uint64_t{expected.size()}, expected.size() + 10}) {
      // With nothing spooled, size() - 1 wraps round to the largest value; this skips it, as well
      // as a buffer offset more than 10 past the end.
      if (at > expected.size() + 10) continue;
      // Three bytes more than a buffer, so one read cannot be served from a single buffer's worth.
      std::string part(Spool::kBufferBytes + 3, '\0');
      const std::size_t got = spool.ReadAt(at, part);
      // substr throws when it starts beyond the end, hence the separate empty result; nearer the
      // end it cuts the length to what is left.
      const std::string want = at >= expected.size()
                                   ? std::string()
                                   : expected.substr(at, part.size());
      EXPECT_EQ(part.substr(0, got), want) << "at " << at;
    }
    // The file, when one was made, has no name in the folder.
    EXPECT_EQ(Listing(), "");
    // The comparison is strict: exactly kBufferBytes stays in memory, and one byte more needs the
    // file.
    EXPECT_EQ(os.count(OsCall::kCreateTemporary) > 0,
              expected.size() > Spool::kBufferBytes)
        << expected.size();
  }
}

TEST_F(SpoolTest, AFailingCallRaisesItsMappedErrorAndWhatItWasDoing) {
  struct Case {
    OsCall call;
    int error;
    ErrorNumber number;
    FileOperation operation;
  } cases[] = {
      {OsCall::kCreateTemporary, ENOSPC, ErrorNumber::kDiskFull,
       FileOperation::kCreate},
      {OsCall::kWrite, EIO, ErrorNumber::kDiskMediaError,
       FileOperation::kWrite},
      {OsCall::kPRead, EIO, ErrorNumber::kDiskMediaError, FileOperation::kRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test_support::OsCallName(c.call));
    // Counted outside the inner block, so that the spool is already destroyed at the second count
    // and a descriptor left open by the failure would show.
    const int fds = test_support::OpenDescriptorCount();
    {
      FaultyOs os;
      os.FailCall(c.call, 1, c.error);
      Spool spool(os, HostPath("."));
      std::optional<FileError> raised;
      try {
        // Three buffers' worth forces the file to be created, written and read back, so each call
        // in the table is reached. Append and the read share the try because the failing call
        // decides which of them throws.
        spool.Append(std::string(3 * Spool::kBufferBytes, 'y'));
        (void)ReadBackAll(spool);
      } catch (const FileError& e) {
        raised = e;
      }
      // Stops the test here if nothing was thrown, as the next lines dereference the optional.
      ASSERT_TRUE(raised);
      EXPECT_EQ(raised->number(), c.number);
      EXPECT_EQ(raised->operation(), c.operation);
    }
    EXPECT_EQ(test_support::OpenDescriptorCount(), fds);
  }
}

}  // namespace
}  // namespace services::files
