// Opening the address file, reading a record and the selection rule.
#include "converter/address_file.hpp"

#include <algorithm>

#include "converter/file_numbers.hpp"
#include "converter/statements.hpp"

namespace converter {

bool PassesSelection(
    const std::array<std::string_view, kAddressFieldCount>& fields) {
  return std::none_of(fields.begin(), fields.end(), [](std::string_view f) {
    return std::any_of(f.begin(), f.end(), [](char c) {
      return static_cast<unsigned char>(c) < 32;
    });
  });
}

AddressFile::AddressFile(services::files::FileTable& files,
                         const std::string& billing_code)
    : files_(files) {
  files_.OpenFile(At(Statement::kOpenAddressFile), "R", kAddressFileNumber,
                  billing_code + ".ADD", kAddressRecordLength);
  files_.BindFields(At(Statement::kBindAddressFields), kAddressFileNumber,
                    {{28, &fields_[0]},
                     {25, &fields_[1]},
                     {25, &fields_[2]},
                     {25, &fields_[3]},
                     {25, &fields_[4]}});
}

void AddressFile::Read(std::int16_t record_number) {
  files_.ReadRecord(At(Statement::kReadAddressRecord), kAddressFileNumber,
                    record_number);
}

std::array<std::string_view, kAddressFieldCount> AddressFile::fields() const {
  return {fields_[0].value(), fields_[1].value(), fields_[2].value(),
          fields_[3].value(), fields_[4].value()};
}

}  // namespace converter
