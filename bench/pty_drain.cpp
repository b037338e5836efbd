// forkpty, a read loop that throws the bytes away, and wait4 for the
// child's resource use.
#include "pty_drain.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Six bytes long. RunDrained carries that many trailing bytes from one read to the next while it
// looks for the marker.
constexpr std::string_view kShowCursor = "\x1b[?25h";

// Rounds down and stops at 0, so 0.9 ms left already counts as expired. poll takes a negative
// timeout as an endless wait, which the clamp rules out.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Runs in the forked child and leaves through _exit, so the exit handlers and stdio buffers copied
// from the parent are not run twice. Both failures happen before the marker is shown, so the
// caller gets "the terminal closed before the prompt", not 126 or 127.
[[noreturn]] void ExecChild(const std::string& program,
                            const std::vector<std::string>& args,
                            const std::filesystem::path& dir) {
  if (chdir(dir.c_str()) != 0) _exit(126);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken once words has its final size; a later insertion could move the strings
  // and leave argv dangling.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string env_words[] = {"TERM=xterm-256color", "LANG=C.UTF-8",
                             "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& e : env_words) envp.push_back(e.data());
  envp.push_back(nullptr);
  // execve does not search PATH, and a relative program is resolved from dir because chdir came
  // first.
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

}  // namespace

DrainedRun RunDrained(const std::string& program,
                      const std::vector<std::string>& args,
                      const std::filesystem::path& dir, std::string_view keys,
                      std::chrono::milliseconds timeout) {
  DrainedRun result;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + timeout;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    result.error = std::string("forkpty: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) ExecChild(program, args, dir);
  // Non-blocking, so neither a read after poll nor typing into a full terminal can hold the loop
  // past its deadline.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  bool prompted = false;
  bool closed = false;
  std::string tail;  // the last bytes read, to find the marker across reads
  Clock::time_point typed;
  char buffer[65536];
  while (!closed) {
    if (MillisecondsLeft(deadline) == 0) {
      result.error =
          prompted ? "timed out before the end" : "timed out before the prompt";
      break;
    }
    pollfd p{master, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline test at the top, which decides
    // whether to give up.
    if (poll(&p, 1, MillisecondsLeft(deadline)) <= 0) continue;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      closed = true;  // EIO: every descriptor of the terminal is closed
      break;
    }
    result.bytes += static_cast<std::size_t>(n);
    if (prompted) continue;
    tail.append(buffer, static_cast<std::size_t>(n));
    if (tail.find(kShowCursor) != std::string::npos) {
      prompted = true;
      result.startup = Clock::now() - start;
      std::string_view rest = keys;
      while (!rest.empty() && MillisecondsLeft(deadline) > 0) {
        const ssize_t w = write(master, rest.data(), rest.size());
        if (w > 0) {
          rest.remove_prefix(static_cast<std::size_t>(w));
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
          break;
        }
      }
      // Taken after the last write, so run leaves out the time spent typing.
      typed = Clock::now();
    } else if (tail.size() > kShowCursor.size()) {
      // A marker split 2 + 4 bytes over two reads is whole again once the next read is appended to
      // this tail.
      tail.erase(0, tail.size() - kShowCursor.size());
    }
  }
  const Clock::time_point ended = Clock::now();
  // After a timeout the child may still be running; without the kill, wait4 could block for good.
  if (!closed) kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  close(master);
  if (closed && prompted) {
    result.run = ended - typed;
    // ok means the child ended by exiting, with any code, so callers test exit_status as well.
    // Death by a signal gives ok false and -1.
    result.ok = WIFEXITED(status) != 0;
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!result.ok) result.error = "the child did not exit";
  } else if (result.error.empty()) {
    result.error = "the terminal closed before the prompt";
  }
  result.peak_rss_kib = usage.ru_maxrss;
  const auto seconds = [](const timeval& t) {
    return Seconds(static_cast<double>(t.tv_sec) +
                   static_cast<double>(t.tv_usec) / 1e6);
  };
  result.user = seconds(usage.ru_utime);
  result.system = seconds(usage.ru_stime);
  return result;
}

}  // namespace bench
