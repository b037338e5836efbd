// The forms an export is written in, one table: each form's name on the
// command line, its file's extension, and its writer, which turns one
// code's exported records into the file's bytes. A new form is one row
// here and its writer in forms.cpp. Pure.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "batch/exports/formats.hpp"
#include "converter/address_file.hpp"

namespace batch {

enum class Format { kAsc, kCsv, kJsonl };

// What a writer knows of the code and the run.
struct FormSettings {
  // UTF-8: the code as the report names it (EscapedHostText of its label)
  std::string_view code_label;
  bool with_source = false;  // --with-source
  bool bom = false;          // --bom
  // --codepage: what the archive's bytes are read as in the text forms.
  services::codepage::CodePage code_page;
};

// Writes one form of one code's export, appending to a buffer: what the
// file begins with, each exported record in the order of NAME.ASC, and
// what it ends with.
class FormWriter {
 public:
  virtual ~FormWriter() = default;
  virtual void Begin(std::string* /*out*/) {}
  virtual void Record(const converter::AddressFields& fields,
                      const RecordSource& source, std::string* out) = 0;
  virtual void End(std::string* /*out*/) {}
};

struct FormRow {
  Format format;
  std::string_view name;       // --format NAME
  std::string_view extension;  // of NAME.EXT, as the file is made
  std::unique_ptr<FormWriter> (*make)(const FormSettings& settings);
};

// Every form, in the order of Format.
const std::array<FormRow, 3>& Forms();

// The row of `format`.
const FormRow& RowOf(Format format);

// The file name's extension for each form: ".ASC", ".csv", ".jsonl".
inline std::string_view FormatExtension(Format format) {
  return RowOf(format).extension;
}

// The form `name` names on the command line, if any.
std::optional<Format> FormatNamed(std::string_view name);

}  // namespace batch
