// The export file NAME.ASC: one line per exported address record (the five
// fields at full width, each followed by "|", then CR LF), and a final
// empty line after the key walk.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "converter/address_file.hpp"
#include "converter/statements.hpp"
#include "services/files/file_table.hpp"

namespace converter {

inline constexpr int kBarCode = 124;  // "|"

// One item of an export line, in the order the line is written.
struct ExportItem {
  enum class Kind { kField, kBar, kLineEnd };
  Kind kind;
  std::size_t field;  // kField: which field (0 the name field)
  Statement write;    // the call that writes the item
  Statement code;     // kBar: the call that makes the bar from its code
};

// An export line: each field followed by a bar, then the line end.
inline constexpr std::array<ExportItem, 2 * kAddressFieldCount + 1>
    kExportLineItems = {{
        {ExportItem::Kind::kField, 0, Statement::kWriteName, {}},
        {ExportItem::Kind::kBar, 0, Statement::kWriteBarAfterName,
         Statement::kBarAfterName},
        {ExportItem::Kind::kField, 1, Statement::kWriteAddressLine1, {}},
        {ExportItem::Kind::kBar, 1, Statement::kWriteBarAfterLine1,
         Statement::kBarAfterLine1},
        {ExportItem::Kind::kField, 2, Statement::kWriteAddressLine2, {}},
        {ExportItem::Kind::kBar, 2, Statement::kWriteBarAfterLine2,
         Statement::kBarAfterLine2},
        {ExportItem::Kind::kField, 3, Statement::kWriteAddressLine3, {}},
        {ExportItem::Kind::kBar, 3, Statement::kWriteBarAfterLine3,
         Statement::kBarAfterLine3},
        {ExportItem::Kind::kField, 4, Statement::kWriteAddressLine4, {}},
        {ExportItem::Kind::kBar, 4, Statement::kWriteBarAfterLine4,
         Statement::kBarAfterLine4},
        {ExportItem::Kind::kLineEnd, 0, Statement::kEndExportLine, {}},
    }};

// Appends the bytes of one export line, item by item as kExportLineItems
// gives them, to *out.
void AppendExportLine(const AddressFields& fields, std::string* out);
// The bytes of one export line: the fields at their full widths, the bars
// and the line end, as kExportLineItems gives them.
inline constexpr std::size_t kExportLineLength = [] {
  std::size_t length = 0;
  for (const ExportItem& item : kExportLineItems) {
    switch (item.kind) {
      case ExportItem::Kind::kField:
        length += kAddressFieldWidths[item.field];
        break;
      case ExportItem::Kind::kBar:
        ++length;
        break;
      case ExportItem::Kind::kLineEnd:
        length += services::files::kLineEnd.size();
        break;
    }
  }
  return length;
}();

// Where the export lines go: the dialogue writes them item by item to
// NAME.ASC as they come; the batch command gathers them for a file that
// replaces NAME.ASC only when complete.
class ExportSink {
 public:
  virtual ~ExportSink() = default;
  // One export line for a record that passed the selection rule.
  virtual void WriteLine(const AddressFields& fields) = 0;
  // The final empty line, after the key walk.
  virtual void Finish() = 0;
};

// NAME.ASC as the dialogue writes it: file 2 of the file table, every item
// handed to the file system as it is written.
class ExportFile final : public ExportSink {
 public:
  // Creates NAME.ASC as file 2 in output mode, emptying an existing one.
  ExportFile(services::files::FileTable& files,
             const std::string& billing_code);

  // One WriteItem per field and per bar, then EndLine.
  void WriteLine(const AddressFields& fields) override;
  // An empty item and the line end.
  void Finish() override;

 private:
  services::files::FileTable& files_;
};

}  // namespace converter
