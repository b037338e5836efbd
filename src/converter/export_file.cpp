// Creating the export file and writing its lines.
#include "converter/export_file.hpp"

#include "converter/file_numbers.hpp"
#include "converter/statements.hpp"

namespace converter {
namespace {

// The call sites of one export line, field by field.
struct FieldCalls {
  Statement write_field;
  Statement bar_code;
  Statement write_bar;
};
constexpr std::array<FieldCalls, kAddressFieldCount> kFieldCalls = {{
    {Statement::kWriteName, Statement::kBarAfterName,
     Statement::kWriteBarAfterName},
    {Statement::kWriteAddressLine1, Statement::kBarAfterLine1,
     Statement::kWriteBarAfterLine1},
    {Statement::kWriteAddressLine2, Statement::kBarAfterLine2,
     Statement::kWriteBarAfterLine2},
    {Statement::kWriteAddressLine3, Statement::kBarAfterLine3,
     Statement::kWriteBarAfterLine3},
    {Statement::kWriteAddressLine4, Statement::kBarAfterLine4,
     Statement::kWriteBarAfterLine4},
}};

// Output files ignore the record length; this is the value passed.
constexpr int kExportRecordLength = 128;

}  // namespace

ExportFile::ExportFile(services::files::FileTable& files,
                       const std::string& billing_code)
    : files_(files) {
  files_.OpenFile(At(Statement::kOpenExportFile), "O", kExportFileNumber,
                  billing_code + ".ASC", kExportRecordLength);
}

void ExportFile::WriteLine(
    const std::array<std::string_view, kAddressFieldCount>& fields) {
  for (std::size_t i = 0; i < kAddressFieldCount; ++i) {
    const FieldCalls& calls = kFieldCalls[i];
    files_.WriteItem(At(calls.write_field), kExportFileNumber, fields[i]);
    const std::string bar =
        services::files::CharFromCode(At(calls.bar_code), kBarCode);
    files_.WriteItem(At(calls.write_bar), kExportFileNumber, bar);
  }
  files_.EndLine(At(Statement::kEndExportLine), kExportFileNumber);
}

void ExportFile::Finish() {
  files_.WriteItem(At(Statement::kWriteFinalItem), kExportFileNumber, "");
  files_.EndLine(At(Statement::kEndFinalLine), kExportFileNumber);
}

}  // namespace converter
