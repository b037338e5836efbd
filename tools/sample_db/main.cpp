// sample_db [FOLDER]: writes the sample billing code SAMPLE (SAMPLE.KEY and
// SAMPLE.ADD) into FOLDER, the current folder by default.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "sample_db.hpp"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: sample_db [FOLDER]\n");
    return 2;
  }
  const std::filesystem::path folder = argc == 2 ? argv[1] : ".";
  try {
    tools::sample_db::WriteSampleDatabase(folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sample_db: %s\n", e.what());
    return 1;
  }
  return 0;
}
