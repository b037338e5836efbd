// Runs one command and tells how long it took and the most memory it held:
// the wall time from just before the fork to the end of the wait, the
// peak resident set of the child as the kernel counts it (ru_maxrss of
// wait4), and its user and system time (of its threads together).
//
//   addrexport_measure RESULT_FILE COMMAND [ARG]...
//
// Writes "SECONDS PEAK_RSS_KIB USER_SECONDS SYSTEM_SECONDS" and a new line to
// RESULT_FILE and exits with the command's status (128 + the signal's number
// when killed).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: addrexport_measure RESULT_FILE COMMAND [ARG]...\n",
               stderr);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("addrexport_measure: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "addrexport_measure: %s: %s\n", argv[2],
                 std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  pid_t waited;
  do {
    waited = wait4(child, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  const auto end = std::chrono::steady_clock::now();
  if (waited < 0) {
    std::perror("addrexport_measure: wait4");
    return 2;
  }
  std::FILE* result = std::fopen(argv[1], "w");
  if (result == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  std::fprintf(result, "%.6f %ld %.6f %.6f\n",
               std::chrono::duration<double>(end - start).count(),
               usage.ru_maxrss, seconds(usage.ru_utime),
               seconds(usage.ru_stime));
  if (std::fclose(result) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
