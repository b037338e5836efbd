// Builds the sample database record by record. Every text field is blank
// padded to its width; the key records' unread fields hold zero integers and
// blank text, as the old system left them.
#include "sample_db.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace tools::sample_db {
namespace {

struct Letter {
  std::string_view utf8;
  char cp437;
};

// The accented letters the sample's names and places use.
constexpr std::array<Letter, 16> kLetters{{
    {"\u00C4", '\x8E'},  // Ä
    {"\u00C7", '\x80'},  // Ç
    {"\u00C9", '\x90'},  // É
    {"\u00D1", '\xA5'},  // Ñ
    {"\u00D6", '\x99'},  // Ö
    {"\u00DC", '\x9A'},  // Ü
    {"\u00DF", '\xE1'},  // ß
    {"\u00E1", '\xA0'},  // á
    {"\u00E4", '\x84'},  // ä
    {"\u00E7", '\x87'},  // ç
    {"\u00E8", '\x8A'},  // è
    {"\u00E9", '\x82'},  // é
    {"\u00ED", '\xA1'},  // í
    {"\u00F1", '\xA4'},  // ñ
    {"\u00F6", '\x94'},  // ö
    {"\u00FC", '\x81'},  // ü
}};

// Text left-justified in a field of the given width, blank padded.
std::string Field(std::string_view utf8, std::size_t width) {
  std::string bytes = Cp437FromUtf8(utf8);
  if (bytes.size() > width) {
    throw std::invalid_argument("sample field too long: " + std::string(utf8));
  }
  bytes.resize(width, ' ');
  return bytes;
}

// 2-byte little-endian two's complement, as the key records store integers.
std::string Integer(std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  return {static_cast<char>(bits & 0xFFu), static_cast<char>(bits >> 8)};
}

// Key record: 12-byte key name, 2-byte address pointer (the key count in
// record 1), then four integer fields, a 32-byte text, an integer and one
// byte that the converter never reads.
std::string KeyRecord(std::string_view name, std::int16_t pointer) {
  std::string record = Field(name, 12) + Integer(pointer);
  for (int i = 0; i < 4; ++i) record += Integer(0);
  record += std::string(32, ' ');
  record += Integer(0);
  record += ' ';
  return record;
}

struct Address {
  std::string_view name;
  std::array<std::string_view, 4> lines;
};

std::string AddressRecord(const Address& a) {
  std::string record = Field(a.name, kNameWidth);
  for (std::string_view line : a.lines) record += Field(line, kLineWidth);
  return record;
}

// Address records 1 to 14, in file order.
const std::array<Address, 14> kAddresses{{
    {"Reserved record 1", {"never exported", "", "", ""}},
    {"Reserved record 2", {"never exported", "", "", ""}},
    {"J\u00FCrgen Sch\u00E4fer",
     {"Lindenstra\u00DFe 12", "80331 M\u00FCnchen", "Germany", ""}},
    {"Bj\u00F6rn \u00D6berg",
     {"Storgatan 5", "114 55 Stockholm", "Sweden", ""}},
    {"John Smith", {"12 High Street", "Bristol BS1 4DJ", "United Kingdom", ""}},
    {"Ren\u00E9e Dubois", {"8 rue de la Paix", "75002 Paris", "France", ""}},
    {"Jos\u00E9 Mu\u00F1oz", {"Calle Mayor 3", "28013 Madrid", "Spain", ""}},
    {"Peter Tabbert",
     {"Hauptstrasse\t7", "8001 Z\u00FCrich", "Switzerland", ""}},
    {"Fran\u00E7ois Gar\u00E7on",
     {"14 place Bellecour", "69002 Lyon", "France", ""}},
    {"Mary Jones", {"221 Oak Avenue", "Springfield, IL 62701", "USA", ""}},
    {"Lu\u00EDs Gon\u00E7alves",
     {"Rua Augusta 100", "1100-053 Lisboa", "Portugal", ""}},
    {"Karl Braun", {"Ringstra\u00DFe 4", "1010 Wien", "Austria", ""}},
    {"Ole Petersen", {"Vestergade 8", "8000 Aarhus C", "Denmark", ""}},
    {"Anna M\u00FCller",
     {"c/o Hotel Astoria", "Bahnhofplatz 1", "3011 Bern", "Switzerland"}},
}};

struct Key {
  std::string_view name;
  std::int16_t pointer;
};

// Key records 2 to 15, in file order. Deleted keys begin with "||||||";
// pointers of 2 or less mean the key has no address.
constexpr std::array<Key, 14> kKeys{{
    {"SCHAEFER", 3},
    {"OBERG", 4},
    {"||||||SMITH", 5},  // deleted: Smith stays in the address file
    {"DUBOIS", 6},
    {"NEWCUSTOMER", 0},  // a key without an address yet
    {"MUNOZ", 7},
    {"TABBERT", 8},  // live, but its address holds a tab byte
    {"GARCON", 9},
    {"||||||OLD", 2},  // deleted, and no address either
    {"JONES", 10},
    {"GONCALVES", 11},
    {"||||||BRAUN", 12},  // deleted
    {"PETERSEN", 13},
    {"MUELLER", 14},
}};

void WriteNewFile(const std::filesystem::path& path, const std::string& bytes) {
  if (std::filesystem::exists(path)) {
    throw std::runtime_error(path.string() + " exists; not overwritten");
  }
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string Cp437FromUtf8(std::string_view utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      out += utf8[i++];
      continue;
    }
    bool found = false;
    for (const Letter& l : kLetters) {
      if (utf8.substr(i, l.utf8.size()) == l.utf8) {
        out += l.cp437;
        i += l.utf8.size();
        found = true;
        break;
      }
    }
    if (!found) {
      throw std::invalid_argument("no code page 437 letter for: " +
                                  std::string(utf8));
    }
  }
  return out;
}

SampleDatabase MakeSampleDatabase() {
  SampleDatabase db;
  const auto key_count = static_cast<std::int16_t>(kKeys.size() + 1);
  db.key_file = KeyRecord("", key_count);
  for (const Key& k : kKeys) db.key_file += KeyRecord(k.name, k.pointer);
  for (const Address& a : kAddresses) db.address_file += AddressRecord(a);
  return db;
}

void WriteSampleDatabase(const std::filesystem::path& folder) {
  const SampleDatabase db = MakeSampleDatabase();
  const std::string base(kBillingCode);
  WriteNewFile(folder / (base + ".KEY"), db.key_file);
  WriteNewFile(folder / (base + ".ADD"), db.address_file);
}

}  // namespace tools::sample_db
