// The run-wide outputs made as the options ask and set in the order they
// take the run's events, and the parts they ask of each code.
#include "batch/sinks/run_outputs.hpp"

#include "batch/audit/ledger.hpp"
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
  // What the archive's text is read in, for the pieces' rows.
  services::codepage::CodePage code_page;
};

namespace {

// The outputs as they are made, before they are set in order.
struct Made {
  std::unique_ptr<CompareSink> compare;
  std::unique_ptr<ReportSink> report;
  std::unique_ptr<ManifestSink> manifest;
  std::unique_ptr<DatabaseSink> database;
  std::unique_ptr<PageSink> page;
};

HostPath FolderOf(const std::string& path) {
  return HostPath(services::files::SplitHostPath(path).folder);
}

// The report, hashed for the manifest when there is one, and the manifest.
void MakeReportAndManifest(services::files::Os& os,
                           const RunOutputOptions& options, Made& made) {
  if (options.report) {
    made.report = std::make_unique<ReportSink>(
        os, *options.report, options.manifest.has_value(), options.call);
  }
  if (options.manifest) {
    made.manifest = std::make_unique<ManifestSink>(os, *options.manifest,
                                                   made.report.get());
  }
}

// Every change the comparison finds: in the report after the lines of the
// code it was found at, and to the database and the page.
void ListenToTheComparison(Made& made) {
  if (!made.compare) return;
  if (made.report) {
    made.report->FollowEachCodeWith(made.compare->ReportLines());
  }
  if (DatabaseSink* database = made.database.get()) {
    made.compare->Listen(
        [database](const Change& change) { database->Changed(change); });
  }
  if (PageSink* page = made.page.get()) {
    made.compare->Listen(
        [page](const Change& change) { page->Changed(change); });
  }
}

// The outputs in the order they take the run's events.
void PutInOrder(Made& made, std::vector<std::unique_ptr<RunSink>>& sinks) {
  if (made.compare) sinks.push_back(std::move(made.compare));
  if (made.report) sinks.push_back(std::move(made.report));
  if (made.manifest) sinks.push_back(std::move(made.manifest));
  if (made.database) sinks.push_back(std::move(made.database));
  if (made.page) sinks.push_back(std::move(made.page));
}

}  // namespace

RunOutputs::RunOutputs() = default;
RunOutputs::~RunOutputs() = default;

std::optional<RunOutputRefusal> RunOutputs::Make(
    services::files::Os& os, const RunOutputOptions& options, int jobs,
    const HostPath& spool_folder,
    std::vector<std::unique_ptr<RunSink>>& sinks) {
  os_ = &os;
  Made made;
  try {
    MakeReportAndManifest(os, options, made);
    made.compare = MakeComparison(options, spool_folder);
    made.database = MakeDatabase(options, jobs);
    made.page = MakePage(options, made.compare.get());
  } catch (const RunOutputRefusal& refusal) {
    return refusal;
  } catch (const FileError& e) {
    const CodeError error = ErrorOf(e);
    return RunOutputRefusal{error.status(), error.message()};
  }
  ListenToTheComparison(made);
  PutInOrder(made, sinks);
  return std::nullopt;
}

namespace {

// The code page the run reads the archive's text in.
services::codepage::CodePage CodePageOf(const RunOutputOptions& options) {
  return services::codepage::CodePage::OfNumber(options.call.code_page)
      .value_or(services::codepage::CodePage());
}

}  // namespace

std::unique_ptr<CompareSink> RunOutputs::MakeComparison(
    const RunOutputOptions& options, const HostPath& spool_folder) {
  if (!options.compare) return nullptr;
  auto compare = std::make_unique<CompareSink>(
      *os_, spool_folder, *options.compare,
      options.report.value_or("this run's report"), options.call,
      options.stop_signal);
  compare_ = compare.get();
  held_ = std::make_unique<services::files::Spool>(*os_, spool_folder);
  return compare;
}

std::unique_ptr<DatabaseSink> RunOutputs::MakeDatabase(
    const RunOutputOptions& options, int jobs) {
  if (!options.database) return nullptr;
  const bool pieces = jobs > 1;
  const services::codepage::CodePage code_page = CodePageOf(options);
  slots_.push_back(std::make_unique<Slot>(Slot{FolderOf(*options.database),
                                               SpooledPart::Keys::kEvery,
                                               pieces, code_page}));
  DatabaseRun run{ADDREXPORT_VERSION, kReportVersion, options.arguments};
  run.code_page = code_page;
  if (!options.strict_checks.empty()) run.strict_checks = options.strict_checks;
  return std::make_unique<DatabaseSink>(*os_, *options.database, options.force,
                                        run, slots_.size() - 1, pieces);
}

std::unique_ptr<PageSink> RunOutputs::MakePage(const RunOutputOptions& options,
                                               const CompareSink* compare) {
  if (!options.html) return nullptr;
  slots_.push_back(std::make_unique<Slot>(
      Slot{FolderOf(*options.html), SpooledPart::Keys::kLeftOut, false, {}}));
  return std::make_unique<PageSink>(
      *os_,
      PageSinkRun{*options.html, options.force, options.arguments,
                  options.manifest.value_or(""), CodePageOf(options)},
      FolderOf(*options.html), slots_.size() - 1, compare);
}

PartMaker RunOutputs::part_maker() const {
  if (slots_.empty()) return {};
  return [this](std::int64_t position) {
    CodeParts parts;
    for (const std::unique_ptr<Slot>& slot : slots_) {
      if (slot->database_pieces) {
        parts.slots.push_back(
            MakePiecePart(*os_, slot->spool_folder, position, slot->code_page));
      } else {
        parts.slots.push_back(std::make_unique<SpooledPart>(
            *os_, slot->spool_folder, slot->keys));
      }
    }
    return parts;
  };
}

void RunOutputs::PrintHeld(const std::function<void(const std::string&)>& out) {
  if (!held_) return;
  if (compare_ && compare_->counts()) {
    out(ChangeSummaryLine(*compare_->counts()));
    if (!compare_->counts()->called_otherwise.empty()) {
      out(compare_->counts()->called_otherwise);
    }
  }
  ForEachLine(*held_, [&](std::string_view line) { out(std::string(line)); });
}

}  // namespace batch
