// The sinks' one error, and the report's and the manifest's lines, and
// putting them in place.
#include "batch/sinks/sinks.hpp"

#include "batch/audit/ledger.hpp"
#include "batch/util/json_text.hpp"

namespace batch {

using services::files::AtomicFile;
using services::files::FileError;
using services::files::HostPath;
using services::files::RenameMode;

namespace {

// Runs one of a sink's steps, its file services' failure raised as the
// sink's.
template <typename Step>
void AsSinkStep(Step&& step) {
  // Only FileError is translated; a SinkError raised by the step itself passes through unchanged.
  try {
    step();
  } catch (const FileError& e) {
    throw SinkError(ErrorOf(e));
  }
}

}  // namespace

// The public calls are not virtual: each wraps its private Take step, so an output may let a
// FileError escape and the caller still sees a SinkError.
void RunSink::AddSkipped(const SkippedName& name) {
  AsSinkStep([&] { TakeSkipped(name); });
}

void RunSink::Add(const CodeRecord& record) {
  AsSinkStep([&] { TakeCode(record); });
}

void RunSink::AddStopped(const CodeRecord& record) {
  AsSinkStep([&] { TakeStopped(record); });
}

void RunSink::AddLeftover(std::string_view path, std::uint64_t size) {
  AsSinkStep([&] { TakeLeftover(path, size); });
}

void RunSink::EndCodes() {
  AsSinkStep([&] { TakeEndOfCodes(); });
}

void RunSink::AddRunTotal(const RunTotals& totals) {
  AsSinkStep([&] { TakeRunTotal(totals); });
}

void RunSink::AddVerdict(const RunVerdict& verdict) {
  AsSinkStep([&] { TakeVerdict(verdict); });
}

void RunSink::Commit() {
  AsSinkStep([&] { PutInPlace(); });
}

// By now the file is already in place, so a throw here reports a failed flush and does not undo
// the output. Called within PutInPlace, it reaches the caller as a SinkError.
void RunSink::Flushed(std::optional<FileError> not_flushed) {
  if (not_flushed) throw *not_flushed;
}

// behind_ is given takers that refer to file_ and hash_, so both are declared, and thus built,
// before it.
ReportSink::ReportSink(services::files::Os& os, const std::string& path,
                       bool hashed, const RunCall& call)
    : file_(os, HostPath(path), RenameMode::kReplace),
      hash_(hashed ? std::make_optional<Sha256>() : std::nullopt),
      behind_(TakersOf(file_, hash_)) {
  // Appended before the sink can take an event, so this line heads the report.
  Append(RunCallLedgerLine(call));
}

// The takers keep references to the sink's own members, so these must stay where they are while
// behind_ runs.
std::vector<BytesBehind::Taker> ReportSink::TakersOf(
    AtomicFile& file, std::optional<Sha256>& hash) {
  std::vector<BytesBehind::Taker> takers;
  takers.emplace_back([&file](std::string_view bytes) { file.Append(bytes); });
  if (hash) {
    takers.emplace_back(
        [&hash](std::string_view bytes) { hash->Update(bytes); });
  }
  return takers;
}

void ReportSink::TakeSkipped(const SkippedName& name) {
  Append(SkippedLedgerLine(name.path, name.reason));
}

void ReportSink::TakeCode(const CodeRecord& record) {
  if (record.ledger) {
    // Read straight into the ring's pieces.
    record.ledger->ReadInto([this] { return behind_.Room(); },
                            [this](std::size_t size) { behind_.Filled(size); });
  }
  // Runs even for a code without ledger lines. The comparison stands before the report among the
  // sinks, so it has already taken this code.
  if (follow_) follow_([this](std::string_view bytes) { Append(bytes); });
}

void ReportSink::TakeLeftover(std::string_view path, std::uint64_t size) {
  Append(LeftoverLedgerLine(path, size));
}

void ReportSink::TakeEndOfCodes() {
  // What follows the last code's lines and the leftovers: the change
  // objects found once every code was in.
  if (follow_) follow_([this](std::string_view bytes) { Append(bytes); });
}

void ReportSink::TakeRunTotal(const RunTotals& totals) {
  Append(RunTotalLedgerLine(totals));
}

void ReportSink::PutInPlace() {
  // The bytes are written and hashed on other threads; committing before they finish could put a
  // report without its last lines in place.
  behind_.Finish();
  Flushed(file_.Commit());
}

ManifestSink::ManifestSink(services::files::Os& os, const std::string& path,
                           ReportSink* report)
    : file_(os, HostPath(path), RenameMode::kReplace), report_(report) {}

void ManifestSink::TakeCode(const CodeRecord& record) {
  for (const Checksum& sum : ManifestEntries(record)) {
    file_.Append(ManifestLine(sum.hex_digest, sum.name));
  }
}

void ManifestSink::PutInPlace() {
  // The report's digest is complete only after its own commit, which comes earlier in the order of
  // the sinks. checksum() also needs a report made with hashing on, as RunOutputs does when a
  // manifest is asked for.
  if (report_) {
    const Checksum report = report_->checksum();
    file_.Append(ManifestLine(report.hex_digest, report.name));
  }
  Flushed(file_.Commit());
}

}  // namespace batch
