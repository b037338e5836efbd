// Runs a program on a fresh 80x25 pseudo-terminal whose output is only
// drained (read and thrown away, no emulator), for timing a whole run
// without a reader's costs. Every wait is bounded.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

using Seconds = std::chrono::duration<double>;

struct DrainedRun {
  bool ok = false;
  std::string error;      // what went wrong when !ok
  int exit_status = -1;   // the child's exit code
  Seconds startup{0};     // start to the cursor first shown (the prompt)
  Seconds run{0};         // Enter typed to the terminal's last byte read
  std::size_t bytes = 0;  // written to the terminal in all
  // The child's peak resident memory and processor time (wait4). The peak
  // includes the forked copy of the caller before the exec: run the
  // program under /usr/bin/time for its own.
  long peak_rss_kib = 0;
  Seconds user{0};
  Seconds system{0};
};

// Starts `program` with `args` in `dir` as the session leader of a new
// 80x25 pseudo-terminal (TERM=xterm-256color, LANG=C.UTF-8), waits until it
// first shows the cursor (ESC [ ? 25 h), types `keys`, and reads until every
// descriptor of the terminal is closed and the child has ended.
DrainedRun RunDrained(const std::string& program,
                      const std::vector<std::string>& args,
                      const std::filesystem::path& dir, std::string_view keys,
                      std::chrono::milliseconds timeout);

}  // namespace bench
