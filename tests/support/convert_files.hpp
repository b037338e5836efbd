// A conversion of one billing code in the current folder with no console:
// the three files opened as the dialogue opens them, the walk, the final
// empty line, every file closed. Throws the RunError of a failing call.
#pragma once

#include <string>

#include "converter/conversion.hpp"
#include "services/files/file_table.hpp"
#include "services/files/os.hpp"

namespace test_support {

inline converter::ConversionEnd ConvertFiles(services::files::Os& os,
                                             const std::string& billing_code) {
  services::files::FileTable files(os);
  converter::KeyIndexFile keys(files, billing_code);
  converter::AddressFile addresses(files, billing_code);
  converter::ExportFile export_file(files, billing_code);
  converter::ConversionObserver nobody;
  const converter::ConversionEnd end =
      converter::Convert(keys, addresses, export_file, nobody);
  files.CloseAllFiles();
  return end;
}

}  // namespace test_support
