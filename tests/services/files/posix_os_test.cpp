// The real host calls: descriptor flags, create modes, reads past the end,
// status kinds and directory listings, on real files.
#include "services/files/posix_os.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "support/faulty_os.hpp"
#include "support/run_test_util.hpp"
#include "support/temp_dir.hpp"

namespace services::files {
namespace {

using test_support::OpenDescriptorCount;
using test_support::ReadFile;
using test_support::WriteFile;

class PosixOsTest : public test_support::InTempDir {
 protected:
  // Opens with `open`, checks the descriptor, closes it.
  template <typename OpenCall>
  void ExpectCloseOnExec(OpenCall open) {
    const OsResult<int> fd = open();
    ASSERT_TRUE(fd.ok()) << fd.error;
    EXPECT_NE(::fcntl(fd.value, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(os_.Close(fd.value), 0);
  }
  PosixOs os_;
};

TEST_F(PosixOsTest, EveryDescriptorIsCloseOnExec) {
  WriteFile("A", "a");
  ExpectCloseOnExec([&] { return os_.Open(HostPath("A")); });
  ExpectCloseOnExec(
      [&] { return os_.Create(HostPath("B"), CreateMode::kKeepContents); });
  ExpectCloseOnExec(
      [&] { return os_.Create(HostPath("C"), CreateMode::kEmpty); });
}

TEST_F(PosixOsTest, CreateKeepsOrEmptiesAndUsesTheUmask) {
  WriteFile("KEEP", "kept");
  WriteFile("EMPTY", "emptied");
  const mode_t previous = ::umask(027);
  const OsResult<int> keep =
      os_.Create(HostPath("KEEP"), CreateMode::kKeepContents);
  const OsResult<int> empty = os_.Create(HostPath("EMPTY"), CreateMode::kEmpty);
  const OsResult<int> fresh =
      os_.Create(HostPath("NEW"), CreateMode::kKeepContents);
  ::umask(previous);
  ASSERT_TRUE(keep.ok() && empty.ok() && fresh.ok());
  EXPECT_EQ(ReadFile("KEEP"), "kept");
  EXPECT_EQ(ReadFile("EMPTY"), "");
  struct stat st;
  ASSERT_EQ(::stat("NEW", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // 0666 less 027
  // kKeepContents reads and writes; kEmpty only writes.
  char byte;
  EXPECT_EQ(::read(keep.value, &byte, 1), 1);
  EXPECT_LT(::read(empty.value, &byte, 1), 0);
  for (const int fd : {keep.value, empty.value, fresh.value}) os_.Close(fd);
}

TEST_F(PosixOsTest, OpenFindsOnlyExistingFiles) {
  const OsResult<int> missing = os_.Open(HostPath("MISSING"));
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_FALSE(std::filesystem::exists("MISSING"));
  EXPECT_EQ(os_.Create(HostPath("NODIR/X"), CreateMode::kEmpty).error, ENOENT);
  EXPECT_EQ(os_.Open(HostPath(".")).error, EISDIR);
}

TEST_F(PosixOsTest, FifoNeitherBlocksTheOpenNorTheCreate) {
  ASSERT_EQ(::mkfifo("FIFO", 0666), 0);
  ::alarm(20);  // ends the test if a call waits for the other end
  const OsResult<int> opened = os_.Open(HostPath("FIFO"));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(os_.FStat(opened.value).value.kind, FileKind::kOther);
  os_.Close(opened.value);
  const OsResult<int> created =
      os_.Create(HostPath("FIFO"), CreateMode::kEmpty);
  ::alarm(0);
  EXPECT_EQ(created.error, ENXIO);  // no reader
}

TEST_F(PosixOsTest, PositionedReadAndWrite) {
  WriteFile("F", "0123456789");
  const OsResult<int> fd = os_.Open(HostPath("F"));
  ASSERT_TRUE(fd.ok());
  std::string buffer(4, '\0');
  EXPECT_EQ(os_.PRead(fd.value, buffer, 8).value, 2u);
  EXPECT_EQ(buffer.substr(0, 2), "89");
  EXPECT_EQ(os_.PRead(fd.value, buffer, 4000000000u).value, 0u);
  EXPECT_EQ(os_.PRead(fd.value, buffer, 2).value, 4u);
  EXPECT_EQ(buffer, "2345");
  EXPECT_EQ(os_.Write(fd.value, "ab").value, 2u);  // at position 0
  os_.Close(fd.value);
  EXPECT_EQ(ReadFile("F"), "ab23456789");
  EXPECT_EQ(os_.PRead(fd.value, buffer, 0).error, EBADF);
  EXPECT_EQ(os_.Close(fd.value), EBADF);
}

TEST_F(PosixOsTest, StatusKindsAndTheOwnerWriteBit) {
  WriteFile("F", "");
  ::chmod("F", 0466);
  std::filesystem::create_directory("D");
  std::filesystem::create_symlink("F", "L");
  EXPECT_EQ(os_.Stat(HostPath("F")).value.kind, FileKind::kRegular);
  EXPECT_FALSE(os_.Stat(HostPath("F")).value.owner_may_write());
  EXPECT_EQ(os_.Stat(HostPath("F")).value.permissions, 0466u);
  EXPECT_EQ(os_.Stat(HostPath("D")).value.kind, FileKind::kDirectory);
  EXPECT_EQ(os_.Stat(HostPath("/dev/null")).value.kind,
            FileKind::kCharacterDevice);
  EXPECT_EQ(os_.Stat(HostPath("L")).value.kind, FileKind::kRegular);
  EXPECT_EQ(os_.LStat(HostPath("L")).value.kind, FileKind::kOther);
  EXPECT_EQ(os_.Stat(HostPath("MISSING")).error, ENOENT);
  EXPECT_EQ(os_.Stat(HostPath("F/X")).error, ENOTDIR);
  EXPECT_EQ(os_.AccessReadWrite(HostPath("/dev/null")), 0);
  EXPECT_EQ(os_.AccessReadWrite(HostPath("MISSING")), ENOENT);
}

TEST_F(PosixOsTest, ListingHoldsTheEntriesWithoutDotAndDotDot) {
  WriteFile("b17.key", "");
  std::filesystem::create_directory("data");
  const int descriptors = OpenDescriptorCount();
  OsResult<std::vector<std::string>> listing = os_.ListDirectory(HostPath("."));
  ASSERT_TRUE(listing.ok());
  std::sort(listing.value.begin(), listing.value.end());
  EXPECT_EQ(listing.value, (std::vector<std::string>{"b17.key", "data"}));
  EXPECT_EQ(os_.ListDirectory(HostPath("NODIR")).error, ENOENT);
  EXPECT_EQ(os_.ListDirectory(HostPath("b17.key")).error, ENOTDIR);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

}  // namespace
}  // namespace services::files
