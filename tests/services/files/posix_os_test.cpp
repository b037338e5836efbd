// The real host calls: descriptor flags, opening a name as a path only and
// reopening what it holds, exclusive creates, access modes, truncation,
// reads past the end, status kinds, directory listings, and interrupted
// writes, on real files.
#include "services/files/posix_os.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "services/errors/break_request.hpp"
#include "support/device_nodes.hpp"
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
  // The file behind `name`, reopened with `access`; -1 when that fails.
  int Reopened(const char* name, Access access) {
    const OsResult<int> path_fd = os_.OpenPath(HostPath(name));
    if (!path_fd.ok()) return -1;
    const OsResult<int> fd = os_.Reopen(path_fd.value, access);
    os_.Close(path_fd.value);
    return fd.ok() ? fd.value : -1;
  }
  PosixOs os_;
};

TEST_F(PosixOsTest, EveryDescriptorIsCloseOnExec) {
  WriteFile("A", "a");
  ExpectCloseOnExec([&] { return os_.OpenPath(HostPath("A")); });
  const OsResult<int> path_fd = os_.OpenPath(HostPath("A"));
  ASSERT_TRUE(path_fd.ok());
  ExpectCloseOnExec(
      [&] { return os_.Reopen(path_fd.value, Access::kReadOnly); });
  ExpectCloseOnExec(
      [&] { return os_.Reopen(path_fd.value, Access::kReadWrite); });
  os_.Close(path_fd.value);
  ExpectCloseOnExec(
      [&] { return os_.Create(HostPath("B"), Access::kReadWrite); });
  ExpectCloseOnExec(
      [&] { return os_.Create(HostPath("C"), Access::kWriteOnly); });
}

TEST_F(PosixOsTest, CreateMakesOnlyNewFilesWithTheUmask) {
  WriteFile("OLD", "kept");
  std::filesystem::create_symlink("NOWHERE", "DANGLING");
  ASSERT_EQ(::mkfifo("FIFO", 0666), 0);
  const mode_t previous = ::umask(027);
  const OsResult<int> fresh = os_.Create(HostPath("NEW"), Access::kReadWrite);
  const OsResult<int> old = os_.Create(HostPath("OLD"), Access::kWriteOnly);
  const OsResult<int> dangling =
      os_.Create(HostPath("DANGLING"), Access::kWriteOnly);
  ::umask(previous);
  ASSERT_TRUE(fresh.ok());
  struct stat st;
  ASSERT_EQ(::stat("NEW", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // 0666 less 027
  EXPECT_EQ(st.st_size, 0);
  os_.Close(fresh.value);
  // Whatever stands under the name is left alone, a link that leads
  // nowhere too: no file is made at its other end.
  EXPECT_EQ(old.error, EEXIST);
  EXPECT_EQ(ReadFile("OLD"), "kept");
  EXPECT_EQ(dangling.error, EEXIST);
  EXPECT_FALSE(std::filesystem::exists("NOWHERE"));
  ::alarm(20);  // ends the test if the create waits for a reader
  EXPECT_EQ(os_.Create(HostPath("FIFO"), Access::kWriteOnly).error, EEXIST);
  ::alarm(0);
  EXPECT_EQ(os_.Create(HostPath("NODIR/X"), Access::kWriteOnly).error, ENOENT);
}

TEST_F(PosixOsTest, EachAccessModeReadsAndWritesAsItSays) {
  const struct Case {
    const char* name;
    Access access;
    bool reads, writes;
  } cases[] = {
      {"read only", Access::kReadOnly, true, false},
      {"write only", Access::kWriteOnly, false, true},
      {"read and write", Access::kReadWrite, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("F", "data");
    std::filesystem::remove("NEW");
    const int reopened = Reopened("F", c.access);
    ASSERT_GE(reopened, 0);
    const OsResult<int> created = os_.Create(HostPath("NEW"), c.access);
    ASSERT_TRUE(created.ok());
    for (const int fd : {reopened, created.value}) {
      std::string byte(1, '\0');
      EXPECT_EQ(os_.PRead(fd, byte, 0).ok(), c.reads);
      EXPECT_EQ(os_.Write(fd, "w").ok(), c.writes);
      os_.Close(fd);
    }
  }
}

TEST_F(PosixOsTest, OpenPathFindsWhatANameIsWithoutOpeningIt) {
  ASSERT_EQ(::mkfifo("FIFO", 0666), 0);
  WriteFile("F", "data");
  EXPECT_EQ(os_.OpenPath(HostPath("MISSING")).error, ENOENT);
  EXPECT_FALSE(std::filesystem::exists("MISSING"));
  EXPECT_EQ(os_.OpenPath(HostPath("F/X")).error, ENOTDIR);
  const struct Case {
    const char* name;
    FileKind kind;
  } cases[] = {
      {".", FileKind::kDirectory},
      {"F", FileKind::kRegular},
      // A FIFO with no writer does not stop it.
      {"FIFO", FileKind::kOther},
      {"/dev/null", FileKind::kCharacterDevice},
  };
  ::alarm(20);  // ends the test if a call waits for the other end
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OsResult<int> fd = os_.OpenPath(HostPath(c.name));
    ASSERT_TRUE(fd.ok()) << fd.error;
    EXPECT_EQ(os_.FStat(fd.value).value.kind, c.kind);
    // The descriptor reaches no data.
    std::string byte(1, '\0');
    EXPECT_EQ(os_.PRead(fd.value, byte, 0).error, EBADF);
    EXPECT_EQ(os_.Write(fd.value, "x").error, EBADF);
    EXPECT_EQ(os_.Close(fd.value), 0);
  }
  ::alarm(0);
  EXPECT_EQ(ReadFile("F"), "data");
}

// A node whose number no driver serves: opening it for data fails, so
// only a call that leaves the driver alone gets a descriptor for it.
TEST_F(PosixOsTest, OpenPathReachesNoDeviceDriver) {
  const std::optional<unsigned> major =
      test_support::DriverlessMajor(test_support::DeviceClass::kCharacter);
  if (!major ||
      !test_support::MakeDeviceNode(
          "NODE", test_support::DeviceClass::kCharacter, makedev(*major, 0))) {
    GTEST_SKIP() << "cannot make a device node here (needs root)";
  }
  const OsResult<int> path_fd = os_.OpenPath(HostPath("NODE"));
  ASSERT_TRUE(path_fd.ok()) << path_fd.error;
  EXPECT_EQ(os_.FStat(path_fd.value).value.kind, FileKind::kCharacterDevice);
  EXPECT_EQ(os_.Reopen(path_fd.value, Access::kWriteOnly).error, ENXIO);
  os_.Close(path_fd.value);
}

TEST_F(PosixOsTest, ReopenOpensTheFileTheDescriptorHoldsNotTheName) {
  WriteFile("F", "judged");
  WriteFile("OTHER", "swapped in");
  const int descriptors = OpenDescriptorCount();
  const OsResult<int> path_fd = os_.OpenPath(HostPath("F"));
  ASSERT_TRUE(path_fd.ok());
  // The name now leads elsewhere.
  std::filesystem::remove("F");
  std::filesystem::create_symlink("OTHER", "F");
  const OsResult<int> fd = os_.Reopen(path_fd.value, Access::kReadWrite);
  ASSERT_TRUE(fd.ok()) << fd.error;
  std::string bytes(6, '\0');
  EXPECT_EQ(os_.PRead(fd.value, bytes, 0).value, 6u);
  EXPECT_EQ(bytes, "judged");
  EXPECT_EQ(os_.Truncate(fd.value), 0);
  EXPECT_EQ(os_.Close(fd.value), 0);
  EXPECT_EQ(os_.Close(path_fd.value), 0);
  EXPECT_EQ(ReadFile("OTHER"), "swapped in");
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(PosixOsTest, WritesOfAReopenedDescriptorWait) {
  // Opened without waiting, then set to wait: a device that cannot take
  // the data at once holds the write instead of refusing it.
  WriteFile("F", "");
  for (const char* name : {"F", "/dev/null"}) {
    SCOPED_TRACE(name);
    const int fd = Reopened(name, Access::kWriteOnly);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    os_.Close(fd);
  }
}

TEST_F(PosixOsTest, TruncateCutsTheOpenFileToNothing) {
  WriteFile("F", "0123456789");
  const int fd = Reopened("F", Access::kWriteOnly);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(os_.Truncate(fd), 0);
  EXPECT_EQ(os_.Write(fd, "ab").value, 2u);
  os_.Close(fd);
  EXPECT_EQ(ReadFile("F"), "ab");
  // A path-only descriptor cannot change the file.
  const OsResult<int> path_fd = os_.OpenPath(HostPath("F"));
  ASSERT_TRUE(path_fd.ok());
  EXPECT_EQ(os_.Truncate(path_fd.value), EBADF);
  os_.Close(path_fd.value);
  EXPECT_EQ(ReadFile("F"), "ab");
}

TEST_F(PosixOsTest, PositionedReadAndWrite) {
  WriteFile("F", "0123456789");
  const int fd = Reopened("F", Access::kReadWrite);
  ASSERT_GE(fd, 0);
  std::string buffer(4, '\0');
  EXPECT_EQ(os_.PRead(fd, buffer, 8).value, 2u);
  EXPECT_EQ(buffer.substr(0, 2), "89");
  EXPECT_EQ(os_.PRead(fd, buffer, 4000000000u).value, 0u);
  EXPECT_EQ(os_.PRead(fd, buffer, 2).value, 4u);
  EXPECT_EQ(buffer, "2345");
  EXPECT_EQ(os_.Write(fd, "ab").value, 2u);  // at position 0
  os_.Close(fd);
  EXPECT_EQ(ReadFile("F"), "ab23456789");
  EXPECT_EQ(os_.PRead(fd, buffer, 0).error, EBADF);
  EXPECT_EQ(os_.Close(fd), EBADF);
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

// A stream read waits a while, never past it: a FIFO no writer has opened
// gives nothing yet (EAGAIN) however often it is asked, then a writer's
// bytes, then its end once the writer has gone; a pipe the same.
TEST_F(PosixOsTest, AStreamReadWaitsAWhileForAWriter) {
  ASSERT_EQ(::mkfifo("FIFO", 0666), 0);
  const int fifo = Reopened("FIFO", Access::kReadOnly);
  ASSERT_GE(fifo, 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string buffer(8, '\0');
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(os_.ReadStream(fifo, buffer, std::chrono::milliseconds(20)).error,
              EAGAIN);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(60));
  const int writer = ::open("FIFO", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const struct {
    int read, write;
  } streams[] = {{fifo, writer}, {ends[0], ends[1]}};
  for (const auto& stream : streams) {
    EXPECT_EQ(os_.ReadStream(stream.read, buffer, std::chrono::milliseconds(20))
                  .error,
              EAGAIN);
    ASSERT_EQ(::write(stream.write, "abc", 3), 3);
    const OsResult<std::size_t> got =
        os_.ReadStream(stream.read, buffer, std::chrono::milliseconds(1000));
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(buffer.substr(0, got.value), "abc");
    ::close(stream.write);
    const OsResult<std::size_t> end =
        os_.ReadStream(stream.read, buffer, std::chrono::milliseconds(1000));
    EXPECT_TRUE(end.ok()) << end.error;
    EXPECT_EQ(end.value, 0u);
    os_.Close(stream.read);
  }
}

// A range lock is refused while another open file holds one over its
// bytes, or a process holds a record lock there (as SQLite locks a
// database: a read lock on the bytes after 0x40000002); a descriptor that
// may only read tells the same without taking it; the lock goes with its
// descriptor.
TEST_F(PosixOsTest, ARangeLockMeetsEveryOtherLockOnItsBytes) {
  constexpr std::uint64_t kShared = 0x40000002;
  WriteFile("DB", "sqlite");
  const int mine = Reopened("DB", Access::kReadWrite);
  const int other = Reopened("DB", Access::kReadWrite);
  const int reader = Reopened("DB", Access::kReadOnly);
  ASSERT_GE(mine, 0);
  ASSERT_GE(other, 0);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(os_.LockRange(mine, kShared - 2, 512), 0);
  EXPECT_EQ(os_.LockRange(other, kShared - 2, 512), EAGAIN);
  EXPECT_EQ(os_.LockRange(reader, kShared - 2, 512), EAGAIN);
  EXPECT_EQ(os_.LockRange(other, 0, 100), 0);  // other bytes
  os_.Close(mine);
  EXPECT_EQ(os_.LockRange(reader, kShared - 2, 512), 0);
  os_.Close(other);
  // A record lock of this process's, as SQLite takes its SHARED lock.
  const int sqlite = ::open("DB", O_RDONLY | O_CLOEXEC);
  struct flock shared {};
  shared.l_type = F_RDLCK;
  shared.l_whence = SEEK_SET;
  shared.l_start = kShared;
  shared.l_len = 510;
  ASSERT_EQ(::fcntl(sqlite, F_SETLK, &shared), 0);
  EXPECT_EQ(os_.LockRange(reader, kShared - 2, 512), EAGAIN);
  ::close(sqlite);
  EXPECT_EQ(os_.LockRange(reader, kShared - 2, 512), 0);
  os_.Close(reader);
  const OsResult<int> path_fd = os_.OpenPath(HostPath("DB"));
  ASSERT_TRUE(path_fd.ok());
  EXPECT_EQ(os_.LockRange(path_fd.value, 0, 1), EBADF);
  os_.Close(path_fd.value);
}

// A file with no name, written and then named: the name appears with its
// bytes and the mode new files get; a name that stands already is left.
TEST_F(PosixOsTest, ANamelessFileIsGivenItsName) {
  WriteFile("TAKEN", "kept");
  const mode_t previous = ::umask(027);
  const OsResult<int> made = os_.CreateNameless(HostPath(""));
  ::umask(previous);
  if (made.error == EOPNOTSUPP) GTEST_SKIP() << "no O_TMPFILE here";
  ASSERT_TRUE(made.ok()) << made.error;
  EXPECT_EQ(os_.Write(made.value, "bytes").value, 5u);
  EXPECT_EQ(os_.ListDirectory(HostPath(".")).value,
            (std::vector<std::string>{"TAKEN"}));
  EXPECT_EQ(os_.Name(made.value, HostPath("TAKEN")), EEXIST);
  EXPECT_EQ(ReadFile("TAKEN"), "kept");
  EXPECT_EQ(os_.Name(made.value, HostPath("NEW")), 0);
  os_.Close(made.value);
  EXPECT_EQ(ReadFile("NEW"), "bytes");
  struct stat st;
  ASSERT_EQ(::stat("NEW", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(os_.CreateNameless(HostPath("NODIR")).error, ENOENT);
}

// Writes that wait on a full pipe, interrupted by signals whose handlers
// do not restart calls, as the break signals' handlers do not.
class InterruptedWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction action {};
    action.sa_handler = [](int) { ++interruptions_; };
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved_usr1_), 0);
    action.sa_handler = [](int) { errors::RequestBreak(); };
    ASSERT_EQ(sigaction(SIGUSR2, &action, &saved_usr2_), 0);
    interruptions_ = 0;
    errors::ClearBreakRequest();
    // A pipe whose buffer is full: a write to it waits for a reader.
    ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(pipe_[1], F_SETFL, O_NONBLOCK), 0);
    const std::string block(4096, 'p');
    while (::write(pipe_[1], block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(::fcntl(pipe_[1], F_SETFL, 0), 0);
    ASSERT_EQ(::fcntl(pipe_[0], F_SETFL, O_NONBLOCK), 0);
    writer_tid_ = ::gettid();
    writer_ = ::pthread_self();
  }
  void TearDown() override {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    sigaction(SIGUSR1, &saved_usr1_, nullptr);
    sigaction(SIGUSR2, &saved_usr2_, nullptr);
    errors::ClearBreakRequest();
  }

  // Whether the writing thread waits inside write(2) now.
  bool WriterWaitsInWrite() const {
    std::ifstream in("/proc/self/task/" + std::to_string(writer_tid_) +
                     "/syscall");
    long number = -1;
    return static_cast<bool>(in >> number) && number == SYS_write;
  }
  // Waits (bounded) until `done` holds.
  template <typename Done>
  static bool WaitUntil(Done done) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Makes room in the pipe, so that a waiting write goes through.
  void Drain() const {
    char buffer[65536];
    while (::read(pipe_[0], buffer, sizeof buffer) > 0) {
    }
  }

  static inline std::atomic<int> interruptions_ =
      0;  // lock-free: safe in a handler
  int pipe_[2] = {-1, -1};
  pid_t writer_tid_ = 0;
  pthread_t writer_{};
  struct sigaction saved_usr1_ {};
  struct sigaction saved_usr2_ {};
  PosixOs os_;
};

TEST_F(InterruptedWriteTest, WithoutABreakTheWriteGoesOnWaiting) {
  bool interrupted = false;
  std::thread other([&] {
    if (WaitUntil([&] { return WriterWaitsInWrite(); })) {
      ::pthread_kill(writer_, SIGUSR1);
      interrupted = WaitUntil([] { return interruptions_ > 0; });
    }
    Drain();
  });
  const OsResult<std::size_t> taken = os_.Write(pipe_[1], "x");
  other.join();
  EXPECT_TRUE(interrupted);
  EXPECT_TRUE(taken.ok()) << taken.error;
  EXPECT_EQ(taken.value, 1u);
}

TEST_F(InterruptedWriteTest, ABreakRequestEndsTheWaiting) {
  std::atomic<bool> returned = false;
  std::thread other([&] {
    if (WaitUntil([&] { return WriterWaitsInWrite(); })) {
      ::pthread_kill(writer_, SIGUSR2);
    }
    // A write that kept waiting is let through, so that the test ends.
    if (!WaitUntil([&] { return returned.load(); })) Drain();
  });
  const OsResult<std::size_t> taken = os_.Write(pipe_[1], "x");
  returned = true;
  other.join();
  EXPECT_TRUE(errors::BreakRequested());
  EXPECT_EQ(taken.error, EINTR);
  EXPECT_EQ(taken.value, 0u);
}

}  // namespace
}  // namespace services::files
