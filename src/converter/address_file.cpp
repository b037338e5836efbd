// Opening the address file, reading a record and the selection rule.
#include "converter/address_file.hpp"

#include "converter/file_numbers.hpp"
#include "converter/statements.hpp"

namespace converter {

namespace {

// Whether a field holds no byte below 32: one pass without a branch per
// byte, which the compiler can do many bytes at a time; nearly every
// record of a database passes.
bool Clean(std::string_view field) {
  bool clean = true;
  for (const char c : field) clean &= static_cast<unsigned char>(c) >= 32;
  return clean;
}

}  // namespace

std::optional<ControlByte> FindControlByte(const AddressFields& fields) {
  bool clean = true;
  for (const std::string_view field : fields) clean &= Clean(field);
  if (clean) return std::nullopt;
  std::size_t record_offset = 0;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    for (const char c : fields[f]) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 32) return ControlByte{record_offset, f, byte};
      ++record_offset;
    }
  }
  return std::nullopt;
}

bool PassesSelection(const AddressFields& fields) {
  return !FindControlByte(fields).has_value();
}

AddressFile::AddressFile(services::files::FileTable& files,
                         const std::string& billing_code, InputAccess access)
    : files_(files) {
  files_.OpenFile(At(Statement::kOpenAddressFile), ModeText(access),
                  kAddressFileNumber, billing_code + ".ADD",
                  kAddressRecordLength);
  files_.BindFields(At(Statement::kBindAddressFields), kAddressFileNumber,
                    {{static_cast<int>(kAddressFieldWidths[0]), &fields_[0]},
                     {static_cast<int>(kAddressFieldWidths[1]), &fields_[1]},
                     {static_cast<int>(kAddressFieldWidths[2]), &fields_[2]},
                     {static_cast<int>(kAddressFieldWidths[3]), &fields_[3]},
                     {static_cast<int>(kAddressFieldWidths[4]), &fields_[4]}});
}

std::size_t AddressFile::Read(std::int64_t record_number) {
  return files_.ReadRecord(At(Statement::kReadAddressRecord),
                           kAddressFileNumber, record_number);
}

AddressFields AddressFile::fields() const {
  return {fields_[0].value(), fields_[1].value(), fields_[2].value(),
          fields_[3].value(), fields_[4].value()};
}

}  // namespace converter
