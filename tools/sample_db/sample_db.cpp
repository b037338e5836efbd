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
  char byte;  // in the code page of the table it is in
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

// The letters the office in Lisbon stored in code page 850: Portuguese
// accents, and the ordinal indicators of floor numbers.
constexpr std::array<Letter, 24> kLetters850{{
    {"\u00AA", '\xA6'},  // ª
    {"\u00BA", '\xA7'},  // º
    {"\u00C1", '\xB5'},  // Á
    {"\u00C2", '\xB6'},  // Â
    {"\u00C3", '\xC7'},  // Ã
    {"\u00C7", '\x80'},  // Ç
    {"\u00C9", '\x90'},  // É
    {"\u00CA", '\xD2'},  // Ê
    {"\u00D3", '\xE0'},  // Ó
    {"\u00D4", '\xE2'},  // Ô
    {"\u00D5", '\xE5'},  // Õ
    {"\u00DA", '\xE9'},  // Ú
    {"\u00E0", '\x85'},  // à
    {"\u00E1", '\xA0'},  // á
    {"\u00E2", '\x83'},  // â
    {"\u00E3", '\xC6'},  // ã
    {"\u00E7", '\x87'},  // ç
    {"\u00E9", '\x82'},  // é
    {"\u00EA", '\x88'},  // ê
    {"\u00ED", '\xA1'},  // í
    {"\u00F3", '\xA2'},  // ó
    {"\u00F4", '\x93'},  // ô
    {"\u00F5", '\xE4'},  // õ
    {"\u00FA", '\xA3'},  // ú
}};

// The bytes of UTF-8 text made of ASCII and the letters of `letters`.
// Throws std::invalid_argument on any other character.
template <std::size_t N>
std::string Encoded(std::string_view utf8, const std::array<Letter, N>& letters,
                    std::string_view code_page) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      out += utf8[i++];
      continue;
    }
    bool found = false;
    for (const Letter& l : letters) {
      if (utf8.substr(i, l.utf8.size()) == l.utf8) {
        out += l.byte;
        i += l.utf8.size();
        found = true;
        break;
      }
    }
    if (!found) {
      throw std::invalid_argument("no code page " + std::string(code_page) +
                                  " letter for: " + std::string(utf8));
    }
  }
  return out;
}

// Text left-justified in a field of the given width, blank padded, in the
// code page `encode` writes.
std::string Field(std::string_view utf8, std::size_t width,
                  std::string (*encode)(std::string_view) = Cp437FromUtf8) {
  std::string bytes = encode(utf8);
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

std::string AddressRecord(
    const Address& a, std::string (*encode)(std::string_view) = Cp437FromUtf8) {
  std::string record = Field(a.name, kNameWidth, encode);
  for (std::string_view line : a.lines) {
    record += Field(line, kLineWidth, encode);
  }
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

// A key index file: the header with `count`, then the key records.
template <std::size_t N>
std::string KeyFile(std::int16_t count, const std::array<Key, N>& keys) {
  std::string bytes = KeyRecord("", count);
  for (const Key& k : keys) bytes += KeyRecord(k.name, k.pointer);
  return bytes;
}

template <std::size_t N>
std::string AddressFile(
    const std::array<Address, N>& addresses,
    std::string (*encode)(std::string_view) = Cp437FromUtf8) {
  std::string bytes;
  for (const Address& a : addresses) bytes += AddressRecord(a, encode);
  return bytes;
}

// The two reserved address records every code of the archive begins with.
const Address kReserved{"Reserved record", {"never exported", "", "", ""}};

// --- The archive's codes, office by office ---------------------------

// lyon/CLIENTS: the key count says 9, the file holds keys 2 to 5 only; key
// 5 points past the end of the address file.
constexpr std::array<Key, 4> kClientsKeys{{
    {"GARCON", 3},
    {"DUBOIS", 4},
    {"||||||MARTIN", 5},
    {"LEFEVRE", 7},  // the address file holds records 1 to 5
}};
const std::array<Address, 5> kClientsAddresses{{
    kReserved,
    kReserved,
    {"François Garçon", {"14 place Bellecour", "69002 Lyon", "", ""}},
    {"Renée Dubois", {"8 rue de la Paix", "75002 Paris", "", ""}},
    {"Paul Martin", {"3 quai Saint-Antoine", "69002 Lyon", "", ""}},
}};

// lyon/ARCHIVE: both files cut inside a record; the last whole key points
// at the cut address record.
constexpr std::array<Key, 3> kArchiveKeys{{
    {"BERNARD", 3},
    {"ROUX", 4},  // record 4 is cut: 60 of its 128 bytes present
    {"FAURE", 3},
}};
const std::array<Address, 4> kArchiveAddresses{{
    kReserved,
    kReserved,
    {"Claire Bernard", {"2 rue Mercière", "69002 Lyon", "", ""}},
    {"Henri Roux", {"11 cours Gambetta", "69003 Lyon", "", ""}},
}};
constexpr std::size_t kArchiveKeyCut = 30;      // bytes of the last key
constexpr std::size_t kArchiveAddressCut = 60;  // bytes of record 4

// bristol/LEDGER: the key count says 3, the file holds keys 2 to 6: keys 4
// to 6 are never walked, and their addresses are orphans.
constexpr std::array<Key, 5> kLedgerKeys{{
    {"SMITH", 3},
    {"JONES", 4},
    {"TAYLOR", 5},
    {"BROWN", 6},
    {"WILSON", 7},
}};
const std::array<Address, 7> kLedgerAddresses{{
    kReserved,
    kReserved,
    {"John Smith", {"12 High Street", "Bristol BS1 4DJ", "", ""}},
    {"Mary Jones", {"221 Park Row", "Bristol BS1 5LJ", "", ""}},
    {"Ann Taylor", {"4 Queen Square", "Bristol BS1 4JQ", "", ""}},
    {"Tom Brown", {"9 King Street", "Bristol BS1 4EF", "", ""}},
    {"Sue Wilson", {"1 Corn Street", "Bristol BS1 1HT", "", ""}},
}};

// wien/KUNDEN and wien/kunden: two codes whose names differ only in
// letter case, with different records.
constexpr std::array<Key, 2> kKundenKeys{{{"BRAUN", 3}, {"HUBER", 4}}};
const std::array<Address, 4> kKundenAddresses{{
    kReserved,
    kReserved,
    {"Karl Braun", {"Ringstraße 4", "1010 Wien", "", ""}},
    {"Eva Huber", {"Graben 21", "1010 Wien", "", ""}},
}};
constexpr std::array<Key, 1> kKundenLowerKeys{{{"GRUBER", 3}}};
const std::array<Address, 3> kKundenLowerAddresses{{
    kReserved,
    kReserved,
    {"Franz Gruber", {"Kohlmarkt 7", "1010 Wien", "", ""}},
}};

// wien/STEUER: control bytes other than a tab (a 0 byte, an end-of-file
// byte 26) in the records of live keys.
constexpr std::array<Key, 3> kSteuerKeys{{
    {"WAGNER", 3},
    {"BAUER", 4},
    {"MAYER", 5},
}};
const std::array<Address, 5> kSteuerAddresses{{
    kReserved,
    kReserved,
    {"Anna Wagner", {"Herrengasse 2", "1010 Wien", "", ""}},
    {"Josef Bauer", {"Stephansplatz 1", "1010 Wien", "", ""}},
    {"Maria Mayer", {"Opernring 5", "1010 Wien", "", ""}},
}};
constexpr std::size_t kSteuerZeroAt = 40;  // in record 4, line 1
constexpr std::size_t kSteuerEofAt = 127;  // in record 5, the last byte

// wien/ALT: a key index file whose address file is missing.
constexpr std::array<Key, 1> kAltKeys{{{"LEHNER", 3}}};

// lisboa/CLIENTES and lisboa/FORNECED: an office whose machine ran code
// page 850. Read as code page 437 its names go wrong (Óscar is αscar, São
// is S╞o); nothing else is damaged.
constexpr std::array<Key, 6> kClientesKeys{{
    {"GONCALVES", 3},
    {"SIMOES", 4},
    {"ARAUJO", 5},
    {"BRAGANCA", 6},
    {"||||||LOPES", 7},  // deleted
    {"FERREIRA", 8},
}};
const std::array<Address, 8> kClientesAddresses{{
    kReserved,
    kReserved,
    {"José Gonçalves Óscar",
     {"Rua São João 12", "1100-053 Lisboa", "Portugal", ""}},
    {"Maria da Conceição Simões",
     {"Avenida da Liberdade 245", "1250-143 Lisboa", "Portugal", ""}},
    {"Ângela Araújo", {"Praça do Comércio 3", "1100-148 Lisboa", "", ""}},
    {"ÁLVARO BRAGANÇA", {"Largo do Chiado 8, 2º", "1200-108 Lisboa", "", ""}},
    {"João Lopes", {"Travessa da Glória 5", "1250-118 Lisboa", "", ""}},
    {"Inês Ferreira", {"Rua Augusta 100, 1ª", "1100-053 Lisboa", "", ""}},
}};
constexpr std::array<Key, 2> kFornecedKeys{{{"TEXTEIS", 3}, {"VINHOS", 4}}};
const std::array<Address, 4> kFornecedAddresses{{
    kReserved,
    kReserved,
    {"Têxteis do Minho SA",
     {"Rua de Santa Catarina 92", "4000-442 Porto", "", ""}},
    {"Vinhos Açores & Filhos",
     {"Cais da Ribeira 15", "4050-509 Porto", "", ""}},
}};

// The bytes with record n's byte at `offset` (0-based) set to `value`.
std::string WithByte(std::string bytes, std::size_t record_length, int n,
                     std::size_t offset, char value) {
  bytes.at((static_cast<std::size_t>(n) - 1) * record_length + offset) = value;
  return bytes;
}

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
  return Encoded(utf8, kLetters, "437");
}

std::string Cp850FromUtf8(std::string_view utf8) {
  return Encoded(utf8, kLetters850, "850");
}

SampleDatabase MakeSampleDatabase() {
  const auto key_count = static_cast<std::int16_t>(kKeys.size() + 1);
  return {KeyFile(key_count, kKeys), AddressFile(kAddresses)};
}

void WriteSampleDatabase(const std::filesystem::path& folder) {
  const SampleDatabase db = MakeSampleDatabase();
  const std::string base(kBillingCode);
  WriteNewFile(folder / (base + ".KEY"), db.key_file);
  WriteNewFile(folder / (base + ".ADD"), db.address_file);
}

std::vector<ArchiveFile> MakeSampleArchive() {
  const SampleDatabase sample = MakeSampleDatabase();
  std::string archive_keys = KeyFile(4, kArchiveKeys);
  archive_keys.resize(archive_keys.size() - kKeyRecordLength + kArchiveKeyCut);
  std::string archive_addresses = AddressFile(kArchiveAddresses);
  archive_addresses.resize(archive_addresses.size() - kAddressRecordLength +
                           kArchiveAddressCut);
  std::string steuer = AddressFile(kSteuerAddresses);
  steuer = WithByte(steuer, kAddressRecordLength, 4, kSteuerZeroAt, '\0');
  steuer = WithByte(steuer, kAddressRecordLength, 5, kSteuerEofAt, '\x1A');
  std::vector<ArchiveFile> files = {
      {"bristol/SAMPLE.KEY", sample.key_file},
      {"bristol/SAMPLE.ADD", sample.address_file},
      {"bristol/LEDGER.KEY", KeyFile(3, kLedgerKeys)},
      {"bristol/LEDGER.ADD", AddressFile(kLedgerAddresses)},
      {"lyon/CLIENTS.KEY", KeyFile(9, kClientsKeys)},
      {"lyon/CLIENTS.ADD", AddressFile(kClientsAddresses)},
      {"lyon/ARCHIVE.KEY", archive_keys},
      {"lyon/ARCHIVE.ADD", archive_addresses},
      {"wien/KUNDEN.KEY", KeyFile(3, kKundenKeys)},
      {"wien/KUNDEN.ADD", AddressFile(kKundenAddresses)},
      {"wien/kunden.key", KeyFile(2, kKundenLowerKeys)},
      {"wien/kunden.add", AddressFile(kKundenLowerAddresses)},
      {"wien/STEUER.KEY", KeyFile(4, kSteuerKeys)},
      {"wien/STEUER.ADD", steuer},
      {"wien/ALT.KEY", KeyFile(2, kAltKeys)},
  };
  for (ArchiveFile& file : MakeLisboaOffice()) {
    files.push_back(std::move(file));
  }
  return files;
}

std::vector<ArchiveFile> MakeLisboaOffice() {
  return {
      {"lisboa/CLIENTES.KEY", KeyFile(7, kClientesKeys)},
      {"lisboa/CLIENTES.ADD", AddressFile(kClientesAddresses, Cp850FromUtf8)},
      {"lisboa/FORNECED.KEY", KeyFile(3, kFornecedKeys)},
      {"lisboa/FORNECED.ADD", AddressFile(kFornecedAddresses, Cp850FromUtf8)},
  };
}

void WriteSampleArchive(const std::filesystem::path& folder) {
  const std::vector<ArchiveFile> files = MakeSampleArchive();
  for (const ArchiveFile& file : files) {
    std::filesystem::create_directories((folder / file.path).parent_path());
  }
  for (const ArchiveFile& file : files)
    WriteNewFile(folder / file.path, file.bytes);
}

}  // namespace tools::sample_db
