// The export file NAME.ASC: one line per exported address record (the five
// fields at full width, each followed by "|", then CR LF), and a final
// empty line after the key walk.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "converter/address_file.hpp"
#include "services/files/file_table.hpp"

namespace converter {

inline constexpr int kBarCode = 124;  // "|"

class ExportFile {
 public:
  // Creates NAME.ASC as file 2 in output mode, emptying an existing one.
  ExportFile(services::files::FileTable& files,
             const std::string& billing_code);

  // Writes one export line item by item: each field, then the bar, and the
  // line end; every item goes to the file system as it is written.
  void WriteLine(
      const std::array<std::string_view, kAddressFieldCount>& fields);

  // Writes the final empty line: an empty item and the line end.
  void Finish();

 private:
  services::files::FileTable& files_;
};

}  // namespace converter
