// The spool: bytes read back in order whether they stayed in memory or went
// to its unnamed file, no name left in the folder, the shared memory bound,
// and the failures of its host calls.
#include "services/files/spool.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/faulty_os.hpp"
#include "support/run_test_util.hpp"
#include "support/temp_dir.hpp"

namespace services::files {
namespace {

using services::errors::ErrorNumber;
using services::errors::StatementLocation;
using test_support::FaultyOs;

constexpr StatementLocation kAt{630};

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
  spool.ReadBack(kAt, [&](std::string_view piece) {
    EXPECT_LE(piece.size(), Spool::kBufferBytes);
    all.append(piece);
  });
  return all;
}

class SpoolTest : public test_support::InTempDir {};

TEST_F(SpoolTest, EveryByteComesBackInOrder) {
  struct Case {
    const char* name;
    std::size_t pieces;
    std::size_t piece_size;
    std::size_t memory;  // shared bound; 0: none given
  } cases[] = {
      {"nothing", 0, 0, 0},
      {"a few lines in memory", 10, 100, 0},
      {"exactly one buffer", 1, Spool::kBufferBytes, 0},
      {"many buffers through the file", 3000, 123, 0},
      {"one piece larger than a buffer", 1, 3 * Spool::kBufferBytes + 7, 0},
      {"held in shared memory", 3000, 123, 4 * Spool::kMemoryStep},
      {"beyond the shared memory", 30000, 123, Spool::kMemoryStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyOs os;
    std::optional<SpoolMemory> memory;
    if (c.memory > 0) memory.emplace(c.memory);
    std::string expected;
    {
      Spool spool(os, HostPath("."), memory ? &*memory : nullptr);
      for (std::size_t i = 0; i < c.pieces; ++i) {
        const std::string piece = Pattern(c.piece_size, static_cast<int>(i));
        spool.Append(kAt, piece);
        expected += piece;
      }
      EXPECT_EQ(spool.size(), expected.size());
      EXPECT_EQ(ReadBackAll(spool), expected);
      EXPECT_EQ(ReadBackAll(spool), expected) << "read back a second time";
      // The file, when one was made, has no name in the folder.
      EXPECT_EQ(Listing(), "");
      const bool to_file = os.count(OsCall::kCreateTemporary) > 0;
      const bool fits = expected.size() <= Spool::kBufferBytes + c.memory;
      EXPECT_EQ(to_file, !fits) << expected.size();
    }
    if (memory) {
      // Everything taken is given back when the spool goes.
      EXPECT_TRUE(memory->Take(c.memory));
    }
  }
}

TEST_F(SpoolTest, SpoolsShareTheMemoryBound) {
  FaultyOs os;
  SpoolMemory memory(2 * Spool::kMemoryStep);
  Spool first(os, HostPath("."), &memory);
  Spool second(os, HostPath("."), &memory);
  const std::string big(Spool::kBufferBytes + Spool::kMemoryStep, 'x');
  first.Append(kAt, big);   // takes one step
  second.Append(kAt, big);  // takes the other
  EXPECT_EQ(os.count(OsCall::kCreateTemporary), 0);
  first.Append(kAt, big);  // no memory left: to the file
  EXPECT_EQ(os.count(OsCall::kCreateTemporary), 1);
  EXPECT_EQ(ReadBackAll(first), big + big);
  EXPECT_EQ(ReadBackAll(second), big);
}

TEST_F(SpoolTest, AFailingCallRaisesItsMappedError) {
  struct Case {
    OsCall call;
    int error;
    ErrorNumber number;
  } cases[] = {
      {OsCall::kCreateTemporary, ENOSPC, ErrorNumber::kDiskFull},
      {OsCall::kWrite, EIO, ErrorNumber::kDiskMediaError},
      {OsCall::kPRead, EIO, ErrorNumber::kDiskMediaError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test_support::OsCallName(c.call));
    const int fds = test_support::OpenDescriptorCount();
    {
      FaultyOs os;
      os.FailCall(c.call, 1, c.error);
      Spool spool(os, HostPath("."));
      const std::optional<services::errors::RunError> raised =
          test_support::RunErrorOf([&] {
            spool.Append(kAt, std::string(3 * Spool::kBufferBytes, 'y'));
            (void)ReadBackAll(spool);
          });
      ASSERT_TRUE(raised);
      EXPECT_EQ(raised->number(), c.number);
      EXPECT_EQ(raised->at(), kAt);
    }
    EXPECT_EQ(test_support::OpenDescriptorCount(), fds);
  }
}

}  // namespace
}  // namespace services::files
