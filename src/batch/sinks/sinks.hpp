// The run-wide files a batch writes from its codes' records: each takes
// every finished record in the order of the codes, and is put in place once
// when the run ends. The interface, its errors, and the report and the
// manifest; the database, the page and the comparison have files of their
// own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "batch/job/code_error.hpp"
#include "batch/job/record.hpp"
#include "batch/util/bytes_behind.hpp"
#include "batch/util/sha256.hpp"
#include "services/files/atomic_file.hpp"
#include "services/files/os.hpp"

namespace batch {

// A run-wide output that failed while the codes went in, or at its commit,
// for a reason that is not a file service's.
class SinkError : public std::runtime_error {
 public:
  explicit SinkError(CodeError error)
      : std::runtime_error(error.message()), error_(std::move(error)) {}
  const CodeError& error() const { return error_; }

 private:
  CodeError error_;
};

// What stops a run before anything is converted: the status and the line
// for standard error.
struct RunOutputRefusal {
  int status = 0;
  std::string message;
};

class RunSink {
 public:
  virtual ~RunSink() = default;
  // Takes one finished code (never a stopped one). A failure raises
  // services::files::FileError.
  virtual void Add(const CodeRecord& record) = 0;
  // Takes one line of the run's own (a skipped name, the run's total);
  // only the report has such lines. A failure raises FileError.
  virtual void AddRunLine(std::string_view /*line*/) {}
  // Puts the file in place; called in the order of the sinks, only when
  // the run was not stopped. A failure raises FileError; a folder that
  // could not be flushed afterwards is returned.
  virtual std::optional<services::files::FileError> Commit() = 0;
};

// The report: every code's ledger lines, JSON Lines.
class ReportSink final : public RunSink {
 public:
  // Creates the report's temporary file (FileError kCreate).
  ReportSink(services::files::Os& os, const std::string& path, bool hashed);
  void Add(const CodeRecord& record) override;
  void AddRunLine(std::string_view line) override;
  std::optional<services::files::FileError> Commit() override;
  // Lines that follow each code's own: what `feed` hands to the function
  // it is given.
  using LineFeed =
      std::function<void(const std::function<void(std::string_view)>&)>;
  void FollowEachCodeWith(LineFeed feed) { follow_ = std::move(feed); }
  // The report's own line of the manifest, once committed.
  Checksum checksum() { return {hash_->HexDigest(), file_.target().str()}; }

 private:
  static std::vector<BytesBehind::Taker> TakersOf(
      services::files::AtomicFile& file, std::optional<Sha256>& hash);
  void Append(std::string_view bytes) { behind_.Append(bytes); }

  services::files::AtomicFile file_;
  std::optional<Sha256> hash_;
  // The report is the one long stream that every code's turn waits for:
  // written and hashed on threads of their own while the emitter goes on
  // reading the next code's lines. Ended before file_ and hash_.
  BytesBehind behind_;
  LineFeed follow_;
};

// The manifest: the SHA-256 of every input and output, as sha256sum -c
// reads it, the report's line last.
class ManifestSink final : public RunSink {
 public:
  // `report`, when there is one, is committed before this.
  ManifestSink(services::files::Os& os, const std::string& path,
               ReportSink* report);
  void Add(const CodeRecord& record) override;
  std::optional<services::files::FileError> Commit() override;

 private:
  services::files::AtomicFile file_;
  ReportSink* report_;
};

// The sinks the options ask for, in the order they are committed.
std::vector<std::unique_ptr<RunSink>> MakeSinks(
    services::files::Os& os, const std::optional<std::string>& report,
    const std::optional<std::string>& manifest);

}  // namespace batch
