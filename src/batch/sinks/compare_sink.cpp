// The comparison fed the report's lines of each code as its turn comes.
#include "batch/sinks/compare_sink.hpp"

#include <sysexits.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "batch/sinks/old_report.hpp"
#include "batch/sinks/spool_lines.hpp"
#include "batch/util/shown_text.hpp"

namespace batch {
namespace {

// The current folder as the host resolves it and, when it names the same
// folder, as the shell spells it ($PWD, through its symbolic links): an
// absolute path a person types under either is taken relative to it. As
// the reports write host names (EscapedHostText), since their paths are
// matched against it.
std::vector<std::string> CurrentFolders(services::files::Os& os) {
  std::vector<std::string> folders;
  const services::files::HostPath here(".");
  const services::files::OsResult<std::string> real = os.RealPath(here);
  if (real.ok()) folders.push_back(real.value);
  const char* pwd = std::getenv("PWD");
  if (pwd != nullptr && pwd[0] == '/' &&
      (folders.empty() || folders[0] != pwd)) {
    const auto a = os.Stat(services::files::HostPath(pwd));
    const auto b = os.Stat(here);
    if (a.ok() && b.ok() && a.value.device == b.value.device &&
        a.value.inode == b.value.inode) {
      folders.emplace_back(pwd);
    }
  }
  for (std::string& folder : folders) folder = EscapedHostText(folder);
  return folders;
}

}  // namespace

CompareSink::CompareSink(services::files::Os& os,
                         services::files::HostPath spool_folder,
                         std::string old_path, std::string now_source,
                         const RunCall& call, std::function<int()> stop_signal)
    : os_(os), spool_folder_(std::move(spool_folder)), old_path_(old_path) {
  old_ = std::make_unique<OldReport>(os, old_path, spool_folder_,
                                     std::move(stop_signal));
  // Every line judged now, before the first code, as it is read: what
  // ended the reading early speaks first.
  std::optional<std::string> not_a_report;
  try {
    comparison_ = std::make_unique<ReportComparison>(
        old_->stream(), old_path, std::move(now_source),
        [this](const Change& change) { Found(change); }, CurrentFolders(os));
    // This run's report begins with the same line.
    comparison_->Add(RunCallLedgerLine(call));
  } catch (const ReportFormatError& e) {
    not_a_report = e.what();
  }
  old_->StopWatching();
  if (std::optional<RunOutputRefusal> interrupted = old_->Interrupted()) {
    throw std::move(*interrupted);
  }
  if (not_a_report) {
    throw RunOutputRefusal{EX_DATAERR,
                           *not_a_report + ": no report to compare with"};
  }
}

CompareSink::~CompareSink() = default;

void CompareSink::Listen(std::function<void(const Change&)> listener) {
  listeners_.push_back(std::move(listener));
}

ReportSink::LineFeed CompareSink::ReportLines() {
  wants_lines_ = true;
  return [this](const std::function<void(std::string_view)>& take) {
    if (!lines_) return;
    lines_->ReadBack(take);
    lines_.reset();
  };
}

void CompareSink::TakeCode(const CodeRecord& record) {
  if (!record.ledger) return;
  try {
    ForEachLine(*record.ledger,
                [this](std::string_view line) { comparison_->Add(line); });
  } catch (const ReportFormatError& e) {
    throw SinkError(CodeError(ErrorKind::kRead, old_path_, e.what()));
  }
}

void CompareSink::TakeEndOfCodes() {
  try {
    counts_ = comparison_->Finish();
  } catch (const ReportFormatError& e) {
    throw SinkError(CodeError(ErrorKind::kRead, old_path_, e.what()));
  }
}

void CompareSink::Found(const Change& change) {
  if (wants_lines_) {
    line_.clear();
    AppendChangeLine(change, &line_);
    if (!lines_) {
      lines_ = std::make_unique<services::files::Spool>(os_, spool_folder_);
    }
    lines_->Append(line_);
  }
  for (const auto& listener : listeners_) listener(change);
}

}  // namespace batch
