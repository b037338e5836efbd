// The report's objects, member by member.
#include "batch/audit/ledger.hpp"

#include <array>

#include "batch/audit/key_outcomes.hpp"
#include "batch/exports/formats.hpp"
#include "batch/util/json_text.hpp"
#include "batch/util/xxh64.hpp"

namespace batch {
namespace {

std::string_view ReachName(Reach reach) {
  switch (reach) {
    case Reach::kFirst:
      return "first";
    case Reach::kShared:
      return "shared";
    case Reach::kPastEnd:
      return "past_end";
    case Reach::kNone:
      break;
  }
  // For kNone; the key line leaves "reach" out then, so this empty name is not written there.
  return "";
}

// [5,9,12]
std::string JsonNumbers(const std::vector<std::int64_t>& numbers) {
  std::string text = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text.push_back(',');
    AppendDecimal(numbers[i], &text);
  }
  return text + "]";
}

}  // namespace

std::string RunCallLedgerLine(const RunCall& call) {
  std::vector<std::string> forms;
  // The table is the outer loop, which puts the forms in its order, and the break names a form
  // once even if it was given twice.
  for (const FormRow& row : Forms()) {
    for (const Format format : call.formats) {
      if (format == row.format) {
        forms.emplace_back(row.name);
        break;
      }
    }
  }
  std::string text;
  JsonObject line(&text);
  line.Add("type", "run").Add("version", kReportVersion);
  if (call.output_dir) {
    line.AddHostName("output_dir", *call.output_dir);
  } else {
    // Without -o the member is still written, as null, so a reader finds it in every run line.
    line.AddJson("output_dir", "null");
  }
  line.Add("forms", forms)
      .Add("check", call.check)
      .Add("code_page", call.code_page);
  line.End();
  return text;
}

// Joins the fields in a zeroed buffer and hashes the bytes they fill. Together they must not be
// longer than kAddressRecordLength, because `at` grows by each field's full length and is the
// length hashed. The result carries its own quotes and can stand as a JSON value.
void AppendAddressDigest(const converter::AddressFields& fields,
                         std::string* out) {
  std::array<char, converter::kAddressRecordLength> record{};
  std::size_t at = 0;
  for (const std::string_view field : fields) {
    field.copy(record.data() + at, record.size() - at);
    at += field.size();
  }
  out->push_back('"');
  AppendXxh64Hex(Xxh64(std::string_view(record.data(), at)), out);
  out->push_back('"');
}

void AppendKeyLedgerLine(std::string_view code_json,
                         const converter::KeyVisit& visit,
                         const TotalsCounter::Counted& counted,
                         std::string* out,
                         services::codepage::CodePage code_page) {
  // The one line written for every key walked, up to two million in a
  // batch: its fixed parts go out as whole pieces.
  out->append(R"({"type":"key","code":)");
  // Already quoted and escaped, so no quotes are put around it here.
  out->append(code_json);
  out->append(R"(,"record":)");
  AppendDecimal(visit.record_number, out);
  out->append(R"(,"name":)");
  AppendJsonText(visit.key_name, code_page, out);
  out->append(R"(,"pointer":)");
  AppendDecimal(visit.address_pointer, out);
  // The counted fate is used rather than visit.outcome, because only the fate tells a record past
  // the end of NAME.KEY from one with a low pointer.
  const KeyFateRow& row = RowOf(counted.fate);
  out->append(R"(,"outcome":")");
  out->append(row.group);
  // The quote after the group is still open here. With a reason, the next piece closes it and
  // opens another, as in "not_live","reason":"deleted_marker"; the quote after this block closes
  // whichever came last.
  if (!row.reason.empty()) {
    out->append(R"(","reason":")");
    out->append(row.reason);
  }
  out->push_back('"');
  // What each reason says besides.
  if (counted.fate == KeyFate::kBeyondAddressFile) {
    out->append(R"(,"bytes_present":)");
    AppendDecimal(visit.address_bytes_present, out);
  } else if (counted.fate == KeyFate::kControlByte) {
    out->append(R"(,"offset":)");
    // control_byte is dereferenced unchecked: a visit counted as kControlByte must have it set.
    AppendDecimal(visit.control_byte->record_offset, out);
    out->append(R"(,"field":")");
    out->append(AddressFieldName(visit.control_byte->field));
    out->append(R"(","byte":)");
    AppendDecimal(visit.control_byte->value, out);
  }
  if (counted.reach != Reach::kNone) {
    out->append(R"(,"reach":")");
    out->append(ReachName(counted.reach));
    out->push_back('"');
  }
  if (counted.fate == KeyFate::kExported) {
    out->append(R"(,"address_xxh64":)");
    AppendAddressDigest(visit.fields, out);
  }
  out->push_back('}');
  out->push_back('\n');
}

// Such a key has no KeyVisit, as it was not walked, so the caller passes its parts and has already
// judged whether it would be live. Outcome and reason come from the fate's row: "not_walked" and
// "past_key_count".
void AppendPastCountLedgerLine(std::string_view code_json, std::int64_t record,
                               std::string_view name, std::int16_t pointer,
                               bool would_be_live, std::string* out,
                               services::codepage::CodePage code_page) {
  JsonObject line(out);
  line.Add("type", "key")
      .AddJson("code", code_json)
      .Add("record", record)
      .AddText("name", name, code_page)
      .Add("pointer", static_cast<std::int64_t>(pointer))
      .Add("outcome", RowOf(KeyFate::kPastKeyCount).group)
      .Add("reason", RowOf(KeyFate::kPastKeyCount).reason)
      .Add("would_be_live", would_be_live);
  line.End();
}

// The orphan's name is the first address field. passes_selection is worked out here from the
// fields, while the kind and the key lists come from `by`.
void AppendOrphanLedgerLine(std::string_view code_json, std::int64_t record,
                            const converter::AddressFields& fields,
                            const PointedAtBy& by, std::string* out,
                            services::codepage::CodePage code_page) {
  JsonObject line(out);
  line.Add("type", "orphan")
      .AddJson("code", code_json)
      .Add("record", record)
      .AddText("name", fields[0], code_page)
      .Add("passes_selection", converter::PassesSelection(fields))
      .Add("kind", RowOf(by.kind).name);
  // An empty list is left out rather than written as [], and so is a count of 0 for the keys not
  // listed.
  if (!by.deleted_keys.empty()) {
    line.AddJson("deleted_keys", JsonNumbers(by.deleted_keys));
  }
  if (!by.keys_past_count.empty()) {
    line.AddJson("keys_past_count", JsonNumbers(by.keys_past_count));
  }
  if (by.not_listed > 0) line.Add("keys_not_listed", by.not_listed);
  // The digest is built apart and added as ready JSON, since it already has its quotes.
  std::string digest;
  AppendAddressDigest(fields, &digest);
  line.AddJson("address_xxh64", digest);
  line.End();
}

// Both ends belong to the run: first 5 and last 9 give 5 records. Kind and passes_selection are
// fixed, so the caller must pass only empty records that no key points at.
void AppendOrphanRunLedgerLine(std::string_view code_json, std::int64_t first,
                               std::int64_t last, std::string* out) {
  JsonObject line(out);
  line.Add("type", "orphan_run")
      .AddJson("code", code_json)
      .Add("first", first)
      .Add("last", last)
      .Add("records", last - first + 1)
      .Add("kind", RowOf(OrphanKind::kNoKey).name)
      .Add("passes_selection", false);
  line.End();
}

// Adds to an object the caller has begun and must end itself.
void AddTotalsMembers(const KnownTotals& totals, JsonObject& line) {
  for (const TotalMember& member : kTotalMembers) {
    // A member with an empty report name has no place in the summary.
    if (member.report.empty()) continue;
    // This tests whether the value is known, not whether it is above zero: a known 0 is written
    // and an unknown value is left out.
    if (const std::optional<std::int64_t> value = totals.ValueOf(member)) {
      line.Add(member.report, *value);
    }
  }
  // The identities and notes are worked out from the full totals, so they are added only after a
  // completed walk.
  if (!totals.walked()) return;
  line.Add("identities", Identities(totals.totals()))
      .Add("notes", Disagreements(totals.totals()));
}

std::string SkippedLedgerLine(std::string_view name, std::string_view why) {
  std::string text;
  JsonObject line(&text);
  line.Add("type", "skipped").AddHostName("name", name).Add("why", why);
  line.End();
  return text;
}

std::string LeftoverLedgerLine(std::string_view path, std::uint64_t size) {
  std::string text;
  JsonObject line(&text);
  line.Add("type", "leftover").AddHostName("path", path).Add("size", size);
  line.End();
  return text;
}

}  // namespace batch
