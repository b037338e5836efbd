// The run-wide outputs beside the report and the manifest, made as the
// options ask and set among the sinks, and the parts they ask of each code.
#include "batch/sinks/run_outputs.hpp"

#include "batch/sinks/compare_sink.hpp"
#include "batch/sinks/database_sink.hpp"
#include "batch/sinks/page_sink.hpp"
#include "batch/sinks/spool_lines.hpp"
#include "batch/sinks/spooled_part.hpp"
#include "services/files/dos_names.hpp"

namespace batch {

using services::files::FileError;
using services::files::HostPath;

// One output's place among a code's parts.
struct RunOutputs::Slot {
  HostPath spool_folder;
  SpooledPart::Keys keys;
  // The database's slot with more than one job: each code's rows built in
  // a piece of the database by the code's own job.
  bool database_pieces = false;
};

RunOutputs::RunOutputs() = default;
RunOutputs::~RunOutputs() = default;

std::optional<RunOutputRefusal> RunOutputs::Make(
    services::files::Os& os, const RunOutputOptions& options, int jobs,
    const HostPath& spool_folder,
    std::vector<std::unique_ptr<RunSink>>& sinks) {
  const auto folder_of = [](const std::string& path) {
    return HostPath(services::files::SplitHostPath(path).folder);
  };
  os_ = &os;
  try {
    std::unique_ptr<CompareSink> compare;
    if (options.compare) {
      compare = std::make_unique<CompareSink>(
          os, spool_folder, *options.compare,
          options.report.value_or("this run's report"), options.stop_signal);
      compare_ = compare.get();
      held_ = std::make_unique<services::files::Spool>(os, spool_folder);
    }
    std::unique_ptr<DatabaseSink> database;
    if (options.database) {
      const bool pieces = jobs > 1;
      slots_.push_back(std::make_unique<Slot>(Slot{
          folder_of(*options.database), SpooledPart::Keys::kEvery, pieces}));
      database = std::make_unique<DatabaseSink>(
          os, *options.database, options.force, options.arguments,
          slots_.size() - 1, pieces);
    }
    std::unique_ptr<PageSink> page;
    if (options.html) {
      slots_.push_back(std::make_unique<Slot>(
          Slot{folder_of(*options.html), SpooledPart::Keys::kLeftOut}));
      page = std::make_unique<PageSink>(
          os,
          PageSinkRun{*options.html, options.force, options.arguments,
                      options.manifest.value_or("")},
          folder_of(*options.html), slots_.size() - 1, compare.get());
    }
    if (compare) {
      for (const std::unique_ptr<RunSink>& sink : sinks) {
        if (auto* report = dynamic_cast<ReportSink*>(sink.get())) {
          report->FollowEachCodeWith(compare->ReportLines());
          report_ = report;
        }
      }
      if (database) {
        compare->Listen([sink = database.get()](const Change& change) {
          sink->Changed(change);
        });
      }
      if (page) {
        compare->Listen([sink = page.get()](const Change& change) {
          sink->Changed(change);
        });
      }
      sinks.insert(sinks.begin(), std::move(compare));
    }
    if (database) sinks.push_back(std::move(database));
    if (page) sinks.push_back(std::move(page));
  } catch (const RunOutputRefusal& refusal) {
    return refusal;
  } catch (const FileError& e) {
    const CodeError error = ErrorOf(e);
    return RunOutputRefusal{error.status(), error.message()};
  }
  return std::nullopt;
}

PartMaker RunOutputs::part_maker() const {
  if (slots_.empty()) return {};
  return [this](std::int64_t position) {
    CodeParts parts;
    for (const std::unique_ptr<Slot>& slot : slots_) {
      if (slot->database_pieces) {
        parts.slots.push_back(
            MakePiecePart(*os_, slot->spool_folder, position));
      } else {
        parts.slots.push_back(std::make_unique<SpooledPart>(
            *os_, slot->spool_folder, slot->keys));
      }
    }
    return parts;
  };
}

std::optional<CodeError> RunOutputs::FinishComparison() {
  if (!compare_) return std::nullopt;
  try {
    compare_->Finish();
    if (report_) {
      compare_->ReportLines()(
          [this](std::string_view bytes) { report_->AddRunLine(bytes); });
    }
  } catch (const SinkError& e) {
    return e.error();
  } catch (const FileError& e) {
    return ErrorOf(e);
  }
  return std::nullopt;
}

void RunOutputs::PrintHeld(const std::function<void(const std::string&)>& out) {
  if (!held_) return;
  if (compare_ && compare_->counts())
    out(ChangeSummaryLine(*compare_->counts()));
  ForEachLine(*held_, [&](std::string_view line) { out(std::string(line)); });
}

}  // namespace batch
