// Fuzz target: a whole conversion of a chosen NAME.KEY and NAME.ADD, on
// real files in a folder of its own, as the dialogue makes it for "B17".
// Aborts when the conversion fails, when the export is not exactly what
// the key walk and the selection rule give (tests/support/export_model.hpp), or
// when the key index or address file changed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_inputs.hpp"
#include "services/errors/run_control.hpp"
#include "services/files/posix_os.hpp"
#include "support/convert_files.hpp"
#include "support/export_model.hpp"

namespace {

std::filesystem::path work_dir;    // the run's folder
std::filesystem::path fuzzer_dir;  // libFuzzer's: corpus and artifacts

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "conversion: %s\n", what);
  std::error_code ignored;
  std::filesystem::current_path(fuzzer_dir, ignored);
  std::abort();
}

void WriteWhole(const char* name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Check(static_cast<bool>(out), "cannot write a database file");
}

std::string ReadWhole(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void RemoveWorkDir() {
  std::error_code ignored;
  std::filesystem::remove_all(work_dir, ignored);
}

}  // namespace

// The run's files live in a fresh folder under the temporary directory,
// removed at exit. Each run goes there and back, so libFuzzer finds its
// corpus and writes its artifacts where it was started.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "addrexport-fuzz-XXXXXX")
          .string();
  Check(::mkdtemp(pattern.data()) != nullptr, "cannot make a folder");
  work_dir = pattern;
  fuzzer_dir = std::filesystem::current_path();
  std::atexit(RemoveWorkDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const fuzz::ConversionInput input = fuzz::DecodeConversionInput(
      std::string_view(reinterpret_cast<const char*>(data), size));
  std::filesystem::current_path(work_dir);
  // New files each time: emptying a file with data makes the file system
  // flush it at close, which would slow every run.
  for (const char* name : {"B17.KEY", "B17.ADD", "B17.ASC"}) {
    std::filesystem::remove(name);
  }
  WriteWhole("B17.KEY", input.key_file);
  WriteWhole("B17.ADD", input.address_file);

  services::files::PosixOs os;
  try {
    (void)test_support::ConvertFiles(os, "B17");
  } catch (const services::errors::RunError& e) {
    std::fprintf(stderr, "conversion: %s\n", e.what());
    Check(false, "the run failed");
  }

  Check(ReadWhole("B17.ASC") ==
            test_support::ModelExport(input.key_file, input.address_file),
        "the export is not the selection of the database");
  Check(ReadWhole("B17.KEY") == input.key_file &&
            ReadWhole("B17.ADD") == input.address_file,
        "the key index or address file changed");
  std::filesystem::current_path(fuzzer_dir);
  return 0;
}
