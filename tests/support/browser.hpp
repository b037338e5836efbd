// A page in a real browser: headless Chromium's command line, and the
// programs and text handling the browser tests share.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace test_support {

// The first of `names` found on PATH, or nothing.
inline std::string FindProgram(std::initializer_list<const char*> names) {
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    for (const char* name : names) {
      const std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) {
        return candidate.string();
      }
    }
    if (colon == std::string::npos) return "";
    rest.erase(0, colon + 1);
  }
}

// Runs a shell command line; its exit status.
inline int RunShell(const std::string& command) {
  return std::system(command.c_str());
}

// Text as it is compared with the print: where pdftotext breaks lines and
// puts spaces (between cells, around a marked byte) depends on the layout,
// so white space is left out on both sides.
inline std::string Unspaced(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\f') out.push_back(c);
  }
  return out;
}

// Chromium's command line for `page`, headless, with a profile of its own
// in `profile`; no sandbox as root, where it cannot have one. `what` is
// --dump-dom or --print-to-pdf=FILE (and any further options).
inline std::string ChromiumCommand(const std::string& chromium,
                                   const std::filesystem::path& profile,
                                   const std::string& what,
                                   const std::filesystem::path& page) {
  std::string line = "timeout 120 '" + chromium + "' --headless";
  if (geteuid() == 0) line += " --no-sandbox";
  line +=
      " --disable-gpu --no-first-run --no-default-browser-check"
      " --disable-extensions --disable-background-networking"
      " --disable-sync --user-data-dir='" +
      profile.string() + "' " + what + " 'file://" + page.string() + "'";
  return line;
}

}  // namespace test_support
