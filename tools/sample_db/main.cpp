// sample_db [--archive] [FOLDER]: writes the sample billing code SAMPLE
// (SAMPLE.KEY and SAMPLE.ADD), or the sample archive of office folders,
// into FOLDER, the current folder by default.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>

#include "sample_db.hpp"

namespace {

constexpr std::string_view kUsageLine =
    "usage: sample_db [--archive] [FOLDER]\n";

constexpr std::string_view kHelpText =
    "Usage: sample_db [--archive] [FOLDER]\n"
    "Write the sample billing code SAMPLE (SAMPLE.KEY and SAMPLE.ADD) into\n"
    "FOLDER, the current folder by default, for a first run of addrexport.\n"
    "\n"
    "      --archive  write the sample archive instead: the office folders\n"
    "                   bristol, lyon and wien, whose billing codes hold the\n"
    "                   damage a real archive has (deleted keys, key counts\n"
    "                   that lie both ways, cut files, pointers past the\n"
    "                   end, control bytes, two codes that differ only in\n"
    "                   case, a code without its address file), and lisboa,\n"
    "                   whose billing codes CLIENTES and FORNECED hold names\n"
    "                   stored in code page 850 (José Gonçalves Óscar), for\n"
    "                   addrexport-batch --all\n"
    "      --help     display this help and exit\n"
    "\n"
    "The bytes are the same on every run. No existing file is replaced.\n"
    "\n"
    "Exit status: 0 written; 1 a file exists or cannot be written; 64 usage.\n";

constexpr int kExitUsage = 64;

// Returns the status as well as printing, so that main can end with `return Usage()` before any
// file is written.
int Usage() {
  std::fwrite(kUsageLine.data(), 1, kUsageLine.size(), stderr);
  return kExitUsage;
}

}  // namespace

// Arguments are read left to right and the first --help or bad one decides: "--help -x" gives 0,
// "-x --help" gives 64.
int main(int argc, char** argv) {
  bool archive = false;
  bool folder_given = false;
  std::filesystem::path folder = ".";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help") {
      std::fwrite(kHelpText.data(), 1, kHelpText.size(), stdout);
      // Flushing here turns a failed write of the buffered text into status 1.
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argument == "--archive" && !archive) {
      archive = true;
    } else if (!argument.empty() && argument[0] == '-') {
      // A repeated --archive also lands here, as does a lone "-"; a folder named "-x" has to be
      // given as "./-x".
      return Usage();
    } else if (!folder_given) {
      // An empty argument is taken too, and then means the current folder, since an empty path
      // joined with SAMPLE.KEY is just SAMPLE.KEY.
      folder = argv[i];
      folder_given = true;
    } else {
      return Usage();
    }
  }
  try {
    if (archive) {
      tools::sample_db::WriteSampleArchive(folder);
    } else {
      // Unlike the archive writer, this makes no folders, so a missing one ends in the handler
      // below.
      tools::sample_db::WriteSampleDatabase(folder);
    }
  } catch (const std::exception& e) {
    // Files written before the failure stay in place.
    std::fprintf(stderr, "sample_db: %s\n", e.what());
    return 1;
  }
  return 0;
}
