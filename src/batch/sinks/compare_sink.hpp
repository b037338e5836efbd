// --compare as a sink of the run: this run's report lines set against the
// earlier report's as they come, code by code, and each change found told
// to the report and to every output that listens.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/compare/compare.hpp"
#include "batch/sinks/sinks.hpp"
#include "services/files/os.hpp"
#include "services/files/spool.hpp"

namespace batch {

class OldReport;

class CompareSink final : public RunSink {
 public:
  // Opens the earlier report `old_path` (OldReport: a pipe's or FIFO's
  // bytes copied to a spool in `spool_folder` as they come) and reads it
  // through once, judging every line; throws RunOutputRefusal when it
  // cannot be read or is a folder (66), is no report (65), or a stop
  // signal ends the reading (128 + its number; `stop_signal` is looked at
  // only in here). This run was called as `call`; its codes are matched to
  // the earlier run's from the current folder. The change objects spool
  // in `spool_folder`.
  CompareSink(
      services::files::Os& os, services::files::HostPath spool_folder,
      std::string old_path, std::string now_source, const RunCall& call,
      std::function<int()> stop_signal = [] { return 0; });
  ~CompareSink() override;

  // Another output that takes every change.
  void Listen(std::function<void(const Change&)> listener);
  // The report's change objects: those found since the last call.
  ReportSink::LineFeed ReportLines();

  // The counts of the changes, once every code was in.
  const std::optional<ChangeCounts>& counts() const { return counts_; }
  const std::string& old_path() const { return old_path_; }

 private:
  // Each code's report lines set against the earlier report's.
  void TakeCode(const CodeRecord& record) override;
  // What the earlier run held that this one did not.
  void TakeEndOfCodes() override;
  // The comparison has no file of its own to put in place.
  void PutInPlace() override {}
  void Found(const Change& change);

  services::files::Os& os_;
  services::files::HostPath spool_folder_;
  std::string old_path_;
  std::unique_ptr<OldReport> old_;
  std::unique_ptr<ReportComparison> comparison_;
  std::vector<std::function<void(const Change&)>> listeners_;
  bool wants_lines_ = false;
  std::unique_ptr<services::files::Spool> lines_;
  std::string line_;
  std::optional<ChangeCounts> counts_;
};

}  // namespace batch
