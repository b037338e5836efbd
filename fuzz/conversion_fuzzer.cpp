// Fuzz target: a whole conversion of a chosen NAME.KEY and NAME.ADD, on
// real files in a folder of its own, with "B17" typed at the prompt. Aborts
// when the run does not end normally, when the export is not exactly what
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

#include "converter/run_sequence.hpp"
#include "fuzz_inputs.hpp"
#include "services/console/terminal.hpp"
#include "services/errors/run_control.hpp"
#include "services/files/file_table.hpp"
#include "services/files/posix_os.hpp"
#include "support/export_model.hpp"

namespace {

// A terminal on which "B17" and Enter are typed, and that then goes away.
// What is drawn is dropped. Narrow: the conversion does not depend on the
// screen's width, and drawing less leaves more time for the runs.
class OneEntryTerminal : public services::console::Terminal {
 public:
  Size size() const override { return {25, 20}; }
  bool utf8() const override { return true; }
  void Write(std::string_view) override {}
  Event Wait(std::optional<Clock::time_point>, std::string* bytes) override {
    if (typed_) return Event::kHangUp;
    typed_ = true;
    bytes->append("B17\r");
    return Event::kInput;
  }
  bool break_pending() const override { return false; }
  void AcknowledgeBreak() override {}
  bool TakeResize() override { return false; }
  Clock::time_point Now() const override { return now_; }
  void SleepUntil(Clock::time_point when) override {
    if (when > now_) now_ = when;
  }

 private:
  bool typed_ = false;
  Clock::time_point now_{};
};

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

  OneEntryTerminal terminal;
  services::console::Console console(terminal);
  services::files::PosixOs os;
  services::files::FileTable files(os);
  try {
    converter::RunSequence(console, files);
  } catch (const services::errors::RunEnd& end) {
    Check(end.reason() == services::errors::RunEnd::Reason::kNormal,
          "the run ended by a break");
  } catch (const services::errors::RunError& e) {
    std::fprintf(stderr, "conversion: %s\n", e.what());
    Check(false, "the run failed");
  }
  files.CloseAllFiles();
  console.CloseConsole();

  Check(ReadWhole("B17.ASC") ==
            test_support::ModelExport(input.key_file, input.address_file),
        "the export is not the selection of the database");
  Check(ReadWhole("B17.KEY") == input.key_file &&
            ReadWhole("B17.ADD") == input.address_file,
        "the key index or address file changed");
  std::filesystem::current_path(fuzzer_dir);
  return 0;
}
