// --html as a sink of the run: each code's row and details go to the page
// as its turn comes; the page is written whole when the run ends.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "batch/audit/run_total.hpp"
#include "batch/page/audit_page.hpp"
#include "batch/sinks/compare_sink.hpp"
#include "batch/sinks/sinks.hpp"
#include "services/files/atomic_file.hpp"
#include "services/files/os.hpp"

namespace batch {

// What the page names of the run besides its codes.
struct PageSinkRun {
  std::string path;                        // --html FILE
  bool force = false;                      // an existing page is replaced
  std::vector<std::string> arguments;      // the command line, argv[1] on
  std::string manifest;                    // --manifest FILE, or empty
  services::codepage::CodePage code_page;  // --codepage
};

class PageSink final : public RunSink {
 public:
  // Refuses (RunOutputRefusal) an existing page without `force`. The
  // codes' parts are in `slot`; the comparison, when there is one, gives
  // the page its section of changes.
  PageSink(services::files::Os& os, const PageSinkRun& run,
           services::files::HostPath spool_folder, std::size_t slot,
           const CompareSink* compare);
  ~PageSink() override;

  // A change since the earlier run, as the comparison found it.
  void Changed(const Change& change);

 private:
  void TakeSkipped(const SkippedName& name) override;
  void TakeCode(const CodeRecord& record) override;
  void TakeLeftover(std::string_view path, std::uint64_t size) override;
  void TakeVerdict(const RunVerdict& verdict) override;
  void PutInPlace() override;

  std::size_t slot_;
  const CompareSink* compare_;
  std::unique_ptr<AuditPage> page_;
  std::unique_ptr<services::files::AtomicFile> file_;
  PageRunEnd end_;
  // The run's total, added up by the run's own rules.
  RunTotals run_;
};

}  // namespace batch
