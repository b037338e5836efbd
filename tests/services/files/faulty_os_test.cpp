// The test Os itself: faults by count, short writes, actions before a
// call, counting, and that a faulted call does not reach the host.
#include "support/faulty_os.hpp"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_test_util.hpp"
#include "support/temp_dir.hpp"

namespace test_support {
namespace {

using services::files::Access;
using services::files::HostPath;

// The fixture gives each test its own os_, so faults, counters and log start fresh, and relative
// names such as X and Y land in the temporary directory.
class FaultyOsTest : public test_support::InTempDir {
 protected:
  FaultyOs os_;
};

TEST_F(FaultyOsTest, NthCallOverallOrOfAKindFailsOnce) {
  // The two faults count on different scales. The stats are calls 1, 3, 4 and 5 overall, so the
  // third stat is overall call 4, while the lstat in between takes the fault set for call 2.
  os_.FailCall(2, EIO);
  os_.FailCall(OsCall::kStat, 3, EACCES);
  EXPECT_EQ(os_.Stat(HostPath(".")).error, 0);
  EXPECT_EQ(os_.LStat(HostPath(".")).error, EIO);    // 2nd overall
  EXPECT_EQ(os_.Stat(HostPath(".")).error, 0);       // 2nd stat
  EXPECT_EQ(os_.Stat(HostPath(".")).error, EACCES);  // 3rd stat
  EXPECT_EQ(os_.Stat(HostPath(".")).error, 0);       // each fires once
  EXPECT_EQ(os_.count(OsCall::kStat), 4);
  EXPECT_EQ(os_.count(OsCall::kLStat), 1);
  EXPECT_EQ(os_.total(), 5);
  EXPECT_EQ(os_.log().size(), 5u);
  EXPECT_EQ(os_.log()[1], OsCall::kLStat);
}

TEST_F(FaultyOsTest, ActionsRunRightBeforeTheirCallAndOnce) {
  std::vector<std::string> seen;
  os_.BeforeCall(2, [&] { seen.push_back("2nd call"); });
  os_.BeforeCall(OsCall::kCreate, 1, [&] {
    seen.push_back("1st create");
    std::filesystem::create_directory("X");  // the create then finds it
  });
  os_.BeforeCall(OsCall::kCreate, 1, [&] { seen.push_back("again"); });
  // A faulted call still counts towards the overall number, which makes the create below call 2.
  // All three actions therefore meet on that one create and run in the order they were set.
  os_.FailCall(OsCall::kLStat, 1, EIO);
  EXPECT_EQ(os_.LStat(HostPath(".")).error, EIO);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(os_.Create(HostPath("X"), Access::kWriteOnly).error, EEXIST);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"2nd call", "1st create", "again"}));
  const auto y = os_.Create(HostPath("Y"), Access::kWriteOnly);
  ASSERT_TRUE(y.ok());
  os_.Close(y.value);
  EXPECT_EQ(seen.size(), 3u);  // each ran once
}

TEST_F(FaultyOsTest, FailedCreateMakesNoFileAndFailedCloseStillCloses) {
  os_.FailCall(OsCall::kCreate, 1, ENOSPC);
  EXPECT_EQ(os_.Create(HostPath("X"), Access::kWriteOnly).error, ENOSPC);
  EXPECT_FALSE(std::filesystem::exists("X"));
  // Taken before the create, so equality after the failed close shows that the descriptor is
  // really gone although EIO was returned.
  const int descriptors = OpenDescriptorCount();
  const auto fd = os_.Create(HostPath("X"), Access::kWriteOnly);
  ASSERT_TRUE(fd.ok());
  os_.FailCall(OsCall::kClose, 1, EIO);
  EXPECT_EQ(os_.Close(fd.value), EIO);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(FaultyOsTest, ShortenedWriteHandsOnOnlyItsFirstBytes) {
  const auto fd = os_.Create(HostPath("X"), Access::kWriteOnly);
  ASSERT_TRUE(fd.ok());
  // Traced through: the first write passes on "ab", the second nothing, and the third asks for 2
  // bytes under a limit of 10, so "cd" goes out whole.
  os_.ShortenWrite(1, 2);
  os_.ShortenWrite(2, 0);
  os_.ShortenWrite(3, 10);  // more than asked: the whole write
  EXPECT_EQ(os_.Write(fd.value, "abcd").value, 2u);
  const auto none = os_.Write(fd.value, "cd");
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.value, 0u);
  EXPECT_EQ(os_.Write(fd.value, "cd").value, 2u);
  os_.FailCall(OsCall::kWrite, 1, ENOSPC);
  // Disarm drops the pending ENOSPC; otherwise the next write would fail and "!" would be missing
  // from the file.
  os_.Disarm();
  EXPECT_EQ(os_.Write(fd.value, "!").value, 1u);
  os_.Close(fd.value);
  EXPECT_EQ(ReadFile("X"), "abcd!");
}

}  // namespace
}  // namespace test_support
