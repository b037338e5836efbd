// The table of forms and their writers.
#include "batch/exports/forms.hpp"

#include "batch/util/json_text.hpp"
#include "converter/export_file.hpp"
#include "services/files/file_table.hpp"

namespace batch {
namespace {

// NAME.ASC: each record's export line as the dialogue writes it, and the
// final empty line.
class AscWriter final : public FormWriter {
 public:
  void Record(const converter::AddressFields& fields, const RecordSource&,
              std::string* out) override {
    converter::AppendExportLine(fields, out);
  }
  void End(std::string* out) override {
    out->append(services::files::kLineEnd);
  }
};

// NAME.csv: the byte-order mark with --bom, the header, one row a record.
class CsvWriter final : public FormWriter {
 public:
  explicit CsvWriter(const FormSettings& settings)
      : with_source_(settings.with_source),
        bom_(settings.bom),
        code_page_(settings.code_page),
        code_csv_(CsvField(settings.code_label)) {}
  void Begin(std::string* out) override {
    if (bom_) out->append(kUtf8Bom);
    out->append(CsvHeader(with_source_));
  }
  void Record(const converter::AddressFields& fields,
              const RecordSource& source, std::string* out) override {
    if (with_source_) {
      AppendCsvRow(code_csv_, source, fields, out, code_page_);
    } else {
      AppendCsvRow(fields, out, code_page_);
    }
  }

 private:
  const bool with_source_;
  const bool bom_;
  const services::codepage::CodePage code_page_;
  const std::string code_csv_;  // the code as a CSV field, made once
};

// NAME.jsonl: one object a record.
class JsonlWriter final : public FormWriter {
 public:
  explicit JsonlWriter(const FormSettings& settings)
      : with_source_(settings.with_source),
        code_page_(settings.code_page),
        code_json_(JsonString(settings.code_label)) {}
  void Record(const converter::AddressFields& fields,
              const RecordSource& source, std::string* out) override {
    AppendJsonlRecord(code_json_, source, with_source_, fields, out,
                      code_page_);
  }

 private:
  const bool with_source_;
  const services::codepage::CodePage code_page_;
  const std::string code_json_;  // the code as a JSON string, made once
};

template <typename Writer>
std::unique_ptr<FormWriter> Make(const FormSettings& settings) {
  if constexpr (std::is_constructible_v<Writer, const FormSettings&>) {
    return std::make_unique<Writer>(settings);
  } else {
    return std::make_unique<Writer>();
  }
}

constexpr std::array<FormRow, 3> kForms = {{
    {Format::kAsc, "asc", ".ASC", Make<AscWriter>},
    {Format::kCsv, "csv", ".csv", Make<CsvWriter>},
    {Format::kJsonl, "jsonl", ".jsonl", Make<JsonlWriter>},
}};

}  // namespace

const std::array<FormRow, 3>& Forms() { return kForms; }

const FormRow& RowOf(Format format) {
  return kForms[static_cast<std::size_t>(format)];
}

std::optional<Format> FormatNamed(std::string_view name) {
  for (const FormRow& row : kForms) {
    if (row.name == name) return row.format;
  }
  return std::nullopt;
}

}  // namespace batch
