// The page's rows of a code from its record and spooled part, and the
// run's end as the page shows it.
#include "batch/sinks/page_sink.hpp"

#include "batch/audit/key_outcomes.hpp"
#include "batch/audit/ledger.hpp"
#include "batch/exports/formats.hpp"
#include "batch/sinks/spooled_part.hpp"
#include "batch/util/json_text.hpp"

namespace batch {

using services::files::HostPath;
using services::files::RenameMode;

namespace {

PageStatus PageStatusOf(CodeStatus status) {
  switch (status) {
    case CodeStatus::kExported:
      return PageStatus::kExported;
    case CodeStatus::kFileEmpty:
      return PageStatus::kFileEmpty;
    case CodeStatus::kChecked:
      return PageStatus::kChecked;
    case CodeStatus::kFailed:
    case CodeStatus::kStopped:
      break;
  }
  return PageStatus::kFailed;
}

PageOrphanKind PageKindOf(OrphanKind kind) {
  switch (kind) {
    case OrphanKind::kNoKey:
      break;
    case OrphanKind::kBehindDeletedKeys:
      return PageOrphanKind::kOnlyDeletedKeys;
    case OrphanKind::kBehindKeysPastCount:
      return PageOrphanKind::kOnlyPastCountKeys;
  }
  return PageOrphanKind::kNoKey;
}

// The ledger's totals by the page's.
PageTotals PageTotalsOf(const Totals& t) {
  PageTotals p;
  p.key_records = t.key_records;
  p.walked = t.walked;
  p.exported = t.exported;
  const auto left = [&](LeftOutReason reason, std::uint64_t count) {
    p.left_out[static_cast<std::size_t>(reason)] = count;
  };
  left(LeftOutReason::kPointerAtMost2, t.Count(KeyFate::kPointerNotAbove2));
  left(LeftOutReason::kDeletedMarker, t.Count(KeyFate::kDeleted));
  left(LeftOutReason::kPastKeyFileEnd, t.Count(KeyFate::kPastKeyFile));
  left(LeftOutReason::kPastAddressFile, t.Count(KeyFate::kBeyondAddressFile));
  left(LeftOutReason::kControlByte, t.Count(KeyFate::kControlByte));
  left(LeftOutReason::kPastKeyCount, t.past_key_count);
  p.past_count_live = t.past_key_count_would_be_live;
  p.address_records = t.address_records;
  p.address_unread = t.not_read;
  p.reached = t.reached;
  for (const OrphanKindRow& row : kOrphanKinds) {
    p.orphans[static_cast<std::size_t>(PageKindOf(row.kind))] =
        t.Orphans(row.kind);
  }
  return p;
}

// A code whose walk did not complete: the records its files hold, as far
// as they could be read, as the run's total counts them.
PageTotals NotWalkedTotalsOf(const CodeRecord& record) {
  PageTotals p;
  if (record.key_file) {
    p.key_records = p.key_records_not_walked = record.key_file->key_records;
  }
  if (record.address_file) {
    p.address_records = p.address_records_not_walked =
        record.address_file->address_records;
  }
  return p;
}

PageLeftOutKey LeftOutOf(const SpooledKey& key) {
  PageLeftOutKey row;
  row.record = key.record;
  row.name = std::string(key.name);
  row.pointer = key.pointer;
  row.live = key.live;
  if (key.past_key_count) {
    row.reason = LeftOutReason::kPastKeyCount;
    return row;
  }
  switch (key.fate) {
    case KeyFate::kPointerNotAbove2:
    case KeyFate::kExported:
      row.reason = LeftOutReason::kPointerAtMost2;
      break;
    case KeyFate::kPastKeyFile:
      row.reason = LeftOutReason::kPastKeyFileEnd;
      break;
    case KeyFate::kDeleted:
      row.reason = LeftOutReason::kDeletedMarker;
      break;
    case KeyFate::kBeyondAddressFile:
      row.reason = LeftOutReason::kPastAddressFile;
      break;
    case KeyFate::kControlByte:
      row.reason = LeftOutReason::kControlByte;
      if (key.control_byte) {
        row.control_byte = key.control_byte->value;
        row.control_field = key.control_byte->field;
        row.control_offset = key.control_byte->record_offset;
      }
      break;
  }
  return row;
}

PageOrphan PageOrphanOf(const SpooledOrphan& orphan) {
  PageOrphan row;
  row.record = orphan.record;
  row.last = orphan.last;
  if (!orphan.raw.empty()) {
    row.name = Trimmed(converter::AddressRecordFields(orphan.raw)[0]);
    row.passes_selection =
        converter::PassesSelection(converter::AddressRecordFields(orphan.raw));
  }
  row.kind = PageKindOf(orphan.kind);
  row.pointed_at_by = orphan.key_records;
  return row;
}

}  // namespace

PageSink::PageSink(services::files::Os& os, const PageSinkRun& sink_run,
                   HostPath spool_folder, std::size_t slot,
                   const CompareSink* compare)
    : slot_(slot), compare_(compare) {
  const HostPath target(sink_run.path);
  if (!sink_run.force && os.LStat(target).ok()) {
    const CodeError error(ErrorKind::kExists, target.str());
    throw RunOutputRefusal{error.status(), error.message()};
  }
  PageRun run;
  run.arguments = sink_run.arguments;
  run.tool_version = ADDREXPORT_VERSION;
  run.report_version = kReportVersion;
  run.manifest_name = sink_run.manifest;
  page_ =
      std::make_unique<AuditPage>(os, std::move(spool_folder), std::move(run));
  file_ = std::make_unique<services::files::AtomicFile>(
      os, target,
      sink_run.force ? RenameMode::kReplace : RenameMode::kNoReplace);
}

PageSink::~PageSink() = default;

// The names of the skipped and the leftovers as UTF-8, as the report has
// them.
void PageSink::TakeSkipped(const SkippedName& name) {
  end_.skipped.push_back({HostTextAsUtf8(name.path), name.reason});
}

void PageSink::TakeCode(const CodeRecord& record) {
  PageCode code;
  code.label = record.code.label;
  code.status = PageStatusOf(record.status);
  if (record.error) code.error = record.error->message();
  const bool rows = record.totals.has_value();
  if (rows) {
    code.key_count = record.totals->key_count;
    code.totals = PageTotalsOf(*record.totals);
  } else {
    code.totals = NotWalkedTotalsOf(record);
  }
  AddToRunTotals(record, run_);
  page_->BeginCode(code);
  auto* part = static_cast<SpooledPart*>(record.parts.At(slot_));
  if (rows && part != nullptr) {
    part->ReadBack(
        [&](const SpooledKey& key) { page_->LeftOut(LeftOutOf(key)); },
        [&](const SpooledOrphan& orphan) {
          page_->Orphan(PageOrphanOf(orphan));
        });
  }
  page_->EndCode();
}

void PageSink::TakeLeftover(std::string_view path, std::uint64_t /*size*/) {
  end_.leftovers.push_back(HostTextAsUtf8(path));
}

void PageSink::PutInPlace() {
  end_.totals = PageTotalsOf(run_.walked);
  end_.totals.key_records_not_walked = run_.key_records_of_codes_not_walked;
  end_.totals.key_records += end_.totals.key_records_not_walked;
  end_.totals.address_records_not_walked =
      run_.address_records_of_codes_not_walked;
  end_.totals.address_records += end_.totals.address_records_not_walked;
  for (std::size_t i = 0; i < run_.codes_by_status.size(); ++i) {
    end_.codes_by_status[static_cast<std::size_t>(
        PageStatusOf(static_cast<CodeStatus>(i)))] += run_.codes_by_status[i];
  }
  if (compare_ && compare_->counts()) {
    end_.comparison = PageComparison{compare_->old_path(), *compare_->counts()};
  }
  page_->Finish(end_, [this](std::string_view bytes) { file_->Append(bytes); });
  Flushed(file_->Commit());
}

void PageSink::Changed(const Change& change) { page_->Changed(change); }

}  // namespace batch
