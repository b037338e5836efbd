// --database as a sink of the run: each code's rows inserted as its turn
// comes, or taken whole from the piece its own job built, and the database
// put in place when the run ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "batch/compare/compare.hpp"
#include "batch/database/database.hpp"
#include "batch/job/code_part.hpp"
#include "batch/sinks/sinks.hpp"
#include "services/files/os.hpp"

namespace batch {

class DatabaseSink final : public RunSink {
 public:
  // Begins the database of `run` at `path` (an existing one needs
  // `force`); the codes' parts are in `slot`, pieces when `pieces`. Throws
  // RunOutputRefusal when the database cannot be begun.
  DatabaseSink(services::files::Os& os, const std::string& path, bool force,
               const DatabaseRun& run, std::size_t slot, bool pieces);
  ~DatabaseSink() override;

  // A change since the earlier run, as the comparison found it.
  void Changed(const Change& change);

 private:
  void TakeSkipped(const SkippedName& name) override;
  void TakeCode(const CodeRecord& record) override;
  void TakeStopped(const CodeRecord& record) override;
  void TakeLeftover(std::string_view path, std::uint64_t size) override;
  void TakeRunTotal(const RunTotals& totals) override;
  void PutInPlace() override;
  template <typename Step>
  void Guarded(Step&& step);
  void Insert(const CodeRecord& record);

  std::string path_;
  std::size_t slot_;
  std::unique_ptr<DatabaseWriter> writer_;
};

// The database's part of the code at `position` when its rows are built
// by its own job, in a piece in `folder`, its text read in `code_page`.
std::unique_ptr<CodePart> MakePiecePart(services::files::Os& os,
                                        services::files::HostPath folder,
                                        std::int64_t position,
                                        services::codepage::CodePage code_page);

}  // namespace batch
