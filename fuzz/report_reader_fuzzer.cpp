// Fuzz target: the comparison's reader of reports. The input is an earlier
// report and, after its first NUL byte, this run's (without one, the same
// report again), set against each other as --compare does. A line the
// reader refuses is a ReportFormatError; anything else that escapes, a
// crash, or a change line that is no JSON object aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "batch/compare/compare.hpp"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "report reader: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  std::istringstream old_report(std::string(input.substr(0, nul)));
  std::istringstream new_report(std::string(
      nul == std::string_view::npos ? input : input.substr(nul + 1)));
  try {
    (void)batch::CompareReports(
        old_report, "old", new_report, "new", nullptr, nullptr,
        [](const batch::Change& change) {
          std::string line;
          batch::AppendChangeLine(change, &line);
          Check(!line.empty() && line.back() == '\n', "a change line unended");
          const nlohmann::json object =
              nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
          Check(object.is_object(), "a change line that is no JSON object");
        });
  } catch (const batch::ReportFormatError&) {
    // Refused by name and line: what a report that is none must get.
  }
  return 0;
}
