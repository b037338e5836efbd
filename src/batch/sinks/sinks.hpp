// The run-wide outputs a batch writes from its codes' records and its own
// events: each takes every finished record in the order of the codes, and
// is put in place once when the run ends. The interface, its one error, and
// the report and the manifest; the database, the page and the comparison
// have files of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "batch/audit/ledger.hpp"
#include "batch/audit/run_total.hpp"
#include "batch/audit/strict_checks.hpp"
#include "batch/job/code_error.hpp"
#include "batch/job/codes.hpp"
#include "batch/job/record.hpp"
#include "batch/util/bytes_behind.hpp"
#include "batch/util/sha256.hpp"
#include "services/files/atomic_file.hpp"
#include "services/files/os.hpp"

namespace batch {

// A run-wide output that failed: what failed on which file, and the status
// it gives. The one exception a RunSink's calls raise.
class SinkError : public std::runtime_error {
 public:
  explicit SinkError(CodeError error)
      : std::runtime_error(error.message()), error_(std::move(error)) {}
  const CodeError& error() const { return error_; }

 private:
  CodeError error_;
};

// How the run stands once its total is in: the exit status it ends with
// unless putting the outputs in place or writing standard output fails
// after it, and the checks --strict made (none without it).
struct RunVerdict {
  int exit_status = 0;
  std::vector<StrictCheck> strict_checks;
};

// What stops a run before anything is converted: the status and the line
// for standard error.
struct RunOutputRefusal {
  int status = 0;
  std::string message;
};

// A run-wide output. It takes the run's events as values, in this order:
// the names --all skipped; each code, finished or stopped, in the order of
// the codes; the leftovers; the end of the codes; the run's total; the
// verdict; then the commit.
// Every call raises SinkError, and nothing else, when the output fails: a
// file service's failure as ErrorOf words it, a folder that could not be
// flushed after the output was put in place too. One thread at a time.
class RunSink {
 public:
  virtual ~RunSink() = default;

  // A name --all did not take.
  void AddSkipped(const SkippedName& name);
  // One finished code (never a stopped one).
  void Add(const CodeRecord& record);
  // One code stopped before it was converted (--fail-fast, or a failing
  // output), in its turn among the finished ones.
  void AddStopped(const CodeRecord& record);
  // After the last code: an export-form file of an output folder that no
  // code of the run wrote, `size` bytes.
  void AddLeftover(std::string_view path, std::uint64_t size);
  // After the leftovers: every code of the run is in.
  void EndCodes();
  // The run's total.
  void AddRunTotal(const RunTotals& totals);
  // How the run stands then, its last event before the commit.
  void AddVerdict(const RunVerdict& verdict);
  // Puts the output in place; called in the order of the sinks, only when
  // the run was neither stopped nor failed.
  void Commit();

 protected:
  // Raises the failure to flush a folder after a file was put in place.
  static void Flushed(std::optional<services::files::FileError> not_flushed);

 private:
  // What the output does with each event. Each may raise
  // services::files::FileError or SinkError; the run's own events are
  // nothing to an output that does not override them.
  virtual void TakeSkipped(const SkippedName&) {}
  virtual void TakeCode(const CodeRecord& record) = 0;
  virtual void TakeStopped(const CodeRecord&) {}
  virtual void TakeLeftover(std::string_view, std::uint64_t) {}
  virtual void TakeEndOfCodes() {}
  virtual void TakeRunTotal(const RunTotals&) {}
  virtual void TakeVerdict(const RunVerdict&) {}
  virtual void PutInPlace() = 0;
};

// The report: every code's ledger lines, JSON Lines.
class ReportSink final : public RunSink {
 public:
  // Creates the report's temporary file (FileError kCreate) and begins it
  // with how the run was called.
  ReportSink(services::files::Os& os, const std::string& path, bool hashed,
             const RunCall& call);
  // Lines that follow each code's own, and the end of the codes: what
  // `feed` hands to the function it is given.
  using LineFeed =
      std::function<void(const std::function<void(std::string_view)>&)>;
  void FollowEachCodeWith(LineFeed feed) { follow_ = std::move(feed); }
  // The report's own line of the manifest, once committed.
  Checksum checksum() { return {hash_->HexDigest(), file_.target().str()}; }

 private:
  // Each event as its line of the report (ledger.hpp, run_total.hpp).
  void TakeSkipped(const SkippedName& name) override;
  void TakeCode(const CodeRecord& record) override;
  void TakeLeftover(std::string_view path, std::uint64_t size) override;
  void TakeEndOfCodes() override;
  void TakeRunTotal(const RunTotals& totals) override;
  void PutInPlace() override;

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

 private:
  void TakeCode(const CodeRecord& record) override;
  void PutInPlace() override;

  services::files::AtomicFile file_;
  ReportSink* report_;
};

}  // namespace batch
