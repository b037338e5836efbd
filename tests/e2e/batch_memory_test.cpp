// addrexport-batch's memory behind a slow code: the built command run on
// one slow code first (its NAME.ADD a long run of orphan records, each a
// line of the report) and thousands of small codes after it, its peak
// resident memory read from the kernel (ru_maxrss of wait4). The small
// codes are done long before the slow one; their records may not all wait
// in memory for it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/database_files.hpp"
#include "support/temp_dir.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ADDREXPORT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDREXPORT_UNDER_ASAN 1
#endif
#endif

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The batch run in `dir` on `args`, its output thrown away: its exit
// status and its peak resident memory in KiB, or -1 and 0 when it could not
// be run or did not exit.
struct Peak {
  int status = -1;
  long rss_kib = 0;
};
Peak RunMeasured(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> words{ADDREXPORT_BATCH_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  Peak peak;
  if (spawned != 0) return peak;
  int raw = 0;
  rusage usage{};
  while (wait4(pid, &raw, 0, &usage) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(raw)) peak.status = WEXITSTATUS(raw);
  peak.rss_kib = usage.ru_maxrss;
  return peak;
}

// A code of two keys whose NAME.ADD runs on to `bytes` (a hole of zeros):
// every address record from 3 on is an orphan, one line of the report.
void WriteSlow(const fs::path& dir, std::string_view base,
               std::uint64_t bytes) {
  test_support::Database db;
  db.AddAddress("SMITH JOHN", "12 HIGH STREET");
  db.Write(dir, base);
  fs::resize_file(dir / (std::string(base) + ".ADD"), bytes);
}

// A small code of `keys` keys.
void WriteSmall(const fs::path& dir, std::string_view base, int keys) {
  test_support::Database db;
  for (int k = 0; k < keys; ++k) {
    db.AddAddress("CUSTOMER " + std::to_string(k), "1 HIGH STREET");
  }
  db.Write(dir, base);
}

TEST(BatchMemoryTest, RecordsBehindASlowCodeDoNotPileUpInMemory) {
#ifdef ADDREXPORT_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer keeps freed memory: no peak to judge";
#endif
  // The same slow code first, then 300 small codes, or 3000.
  constexpr int kFew = 300;
  constexpr int kMany = 3000;
  constexpr int kJobs = 4;
  test_support::TempDir dir;
  for (const char* folder : {"few", "many"}) {
    fs::create_directory(dir / folder);
    WriteSlow(dir / folder, "A0000", 24u << 20);
  }
  for (int i = 0; i < kMany; ++i) {
    const std::string name = "C" + std::to_string(10000 + i);
    WriteSmall(dir / "many", name, 2 + i % 20);
    if (i < kFew) WriteSmall(dir / "few", name, 2 + i % 20);
  }
  const auto run = [&](const char* folder) {
    return RunMeasured(
        dir.path(), {"-q", "-j", std::to_string(kJobs), "--check", "--report",
                     std::string(folder) + ".report", "--all", folder});
  };
  const Peak few = run("few");
  const Peak many = run("many");
  ASSERT_EQ(few.status, 0);
  ASSERT_EQ(many.status, 0);
  // At most four codes a job are held at once, each with at most 64 KiB of
  // its report in memory: 1 MiB here. The list of codes and the index of
  // the folder's names cost about 1 KiB a code, 3 MiB more for the larger
  // folder. Each record left waiting would add some 3 KiB: 9 MiB more.
  const long grown_kib = many.rss_kib - few.rss_kib;
  EXPECT_LT(grown_kib, 6 * 1024)
      << "peak " << few.rss_kib << " KiB behind " << kFew << " codes, "
      << many.rss_kib << " KiB behind " << kMany;
}

}  // namespace
}  // namespace e2e
