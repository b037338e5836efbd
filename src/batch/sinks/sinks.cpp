// The report's and the manifest's lines, and putting them in place.
#include "batch/sinks/sinks.hpp"

#include "batch/util/json_text.hpp"

namespace batch {

using services::files::AtomicFile;
using services::files::FileError;
using services::files::HostPath;
using services::files::RenameMode;

ReportSink::ReportSink(services::files::Os& os, const std::string& path,
                       bool hashed)
    : file_(os, HostPath(path), RenameMode::kReplace),
      hash_(hashed ? std::make_optional<Sha256>() : std::nullopt),
      behind_(TakersOf(file_, hash_)) {}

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

void ReportSink::Add(const CodeRecord& record) {
  if (record.ledger) {
    // Read straight into the ring's pieces.
    record.ledger->ReadInto([this] { return behind_.Room(); },
                            [this](std::size_t size) { behind_.Filled(size); });
  }
  if (follow_) follow_([this](std::string_view bytes) { Append(bytes); });
}

void ReportSink::AddRunLine(std::string_view line) { Append(line); }

std::optional<FileError> ReportSink::Commit() {
  behind_.Finish();
  return file_.Commit();
}

ManifestSink::ManifestSink(services::files::Os& os, const std::string& path,
                           ReportSink* report)
    : file_(os, HostPath(path), RenameMode::kReplace), report_(report) {}

void ManifestSink::Add(const CodeRecord& record) {
  for (const Checksum& sum : ManifestEntries(record)) {
    file_.Append(ManifestLine(sum.hex_digest, sum.name));
  }
}

std::optional<FileError> ManifestSink::Commit() {
  if (report_) {
    const Checksum report = report_->checksum();
    file_.Append(ManifestLine(report.hex_digest, report.name));
  }
  return file_.Commit();
}

std::vector<std::unique_ptr<RunSink>> MakeSinks(
    services::files::Os& os, const std::optional<std::string>& report,
    const std::optional<std::string>& manifest) {
  std::vector<std::unique_ptr<RunSink>> sinks;
  ReportSink* report_sink = nullptr;
  if (report) {
    auto made = std::make_unique<ReportSink>(os, *report, manifest.has_value());
    report_sink = made.get();
    sinks.push_back(std::move(made));
  }
  if (manifest) {
    sinks.push_back(std::make_unique<ManifestSink>(os, *manifest, report_sink));
  }
  return sinks;
}

}  // namespace batch
