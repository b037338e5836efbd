// Creating the export file and writing its lines.
#include "converter/export_file.hpp"

#include "converter/file_numbers.hpp"

namespace converter {
namespace {

// Output files ignore the record length; this is the value passed.
constexpr int kExportRecordLength = 128;

}  // namespace

// Keeps what *out already holds, so successive calls build up several lines in one string. It
// walks the same table as ExportFile::WriteLine, which keeps the two layouts equal, but makes no
// service calls and needs no statement locations.
void AppendExportLine(const AddressFields& fields, std::string* out) {
  for (const ExportItem& item : kExportLineItems) {
    switch (item.kind) {
      case ExportItem::Kind::kField:
        out->append(fields[item.field]);
        break;
      case ExportItem::Kind::kBar:
        out->push_back(static_cast<char>(kBarCode));
        break;
      case ExportItem::Kind::kLineEnd:
        out->append(services::files::kLineEnd);
        break;
    }
  }
}

ExportFile::ExportFile(services::files::FileTable& files,
                       const std::string& billing_code)
    : files_(files) {
  files_.OpenFile(At(Statement::kOpenExportFile), "O", kExportFileNumber,
                  billing_code + ".ASC", kExportRecordLength);
}

void ExportFile::WriteLine(const AddressFields& fields) {
  for (const ExportItem& item : kExportLineItems) {
    switch (item.kind) {
      case ExportItem::Kind::kField:
        files_.WriteItem(At(item.write), kExportFileNumber, fields[item.field]);
        break;
      case ExportItem::Kind::kBar:
        // A bar takes two service calls. The argument is evaluated first, so after the name field
        // a failure making the bar carries location 401 and one writing it 402.
        files_.WriteItem(
            At(item.write), kExportFileNumber,
            services::files::CharFromCode(At(item.code), kBarCode));
        break;
      case ExportItem::Kind::kLineEnd:
        files_.EndLine(At(item.write), kExportFileNumber);
        break;
    }
  }
}

void ExportFile::Finish() {
  // These calls have locations of their own, 500 and 510, so a failure here is told apart from one
  // within a line (400 to 450).
  files_.WriteItem(At(Statement::kWriteFinalItem), kExportFileNumber, "");
  files_.EndLine(At(Statement::kEndFinalLine), kExportFileNumber);
}

}  // namespace converter
