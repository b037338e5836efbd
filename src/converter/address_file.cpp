// Opening the address file, reading a record and the selection rule.
#include "converter/address_file.hpp"

#include <cstdint>
#include <cstring>

#include "converter/file_numbers.hpp"
#include "converter/statements.hpp"

namespace converter {

namespace {

// Whether a field holds no byte below 32, eight bytes at a time: a byte
// below 32 is one whose value minus 32 borrows into its top bit while its
// own top bit is clear. Nearly every record of a database passes.
bool Clean(std::string_view field) {
  // One bit pattern serves all eight bytes of a word: multiplying by kOnes copies 32 into each
  // byte, and kTops picks out each byte's top bit.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kTops = 0x8080808080808080u;
  std::uint64_t below = 0;
  std::size_t at = 0;
  for (; at + 8 <= field.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, field.data() + at, sizeof word);
    // Byte 31 gives 31 - 32 = 255 and is flagged; byte 200 gives 168, but its own top bit is set,
    // so ~word drops it. A borrow can also flag a 32 just above a low byte, so the bits tell
    // whether a low byte exists, not where.
    below |= (word - 32 * kOnes) & ~word & kTops;
  }
  // The widths are not multiples of eight: 28 leaves four bytes for this loop, 25 leaves one.
  for (; at < field.size(); ++at) {
    below |= static_cast<unsigned char>(field[at]) < 32 ? kTops : 0;
  }
  return below == 0;
}

}  // namespace

std::optional<ControlByte> FindControlByte(const AddressFields& fields) {
  bool clean = true;
  for (const std::string_view field : fields) clean &= Clean(field);
  if (clean) return std::nullopt;
  // The offset runs on across fields: byte 9 as the third byte of field 1 gives record_offset 28 +
  // 2 = 30.
  std::size_t record_offset = 0;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    for (const char c : fields[f]) {
      // Where char is signed, a byte such as 200 would compare as negative and wrongly stop the
      // rule.
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 32) return ControlByte{record_offset, f, byte};
      ++record_offset;
    }
  }
  return std::nullopt;
}

// Fields start at 0, 28, 53, 78 and 103. A shorter `raw` gives a cut field, or substr throws once
// the offset lies past its end.
AddressFields AddressRecordFields(std::string_view raw) {
  AddressFields fields;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i] = raw.substr(offset, kAddressFieldWidths[i]);
    offset += kAddressFieldWidths[i];
  }
  return fields;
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
  // Read names no destination: the record's bytes reach fields() through this binding, so it must
  // come before the first Read.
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
