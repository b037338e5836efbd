// The sample database: one billing code's key index file and address file,
// built in memory as the bytes the old billing system kept on disk.
// Knows nothing of the converter; it only lays out records.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tools::sample_db {

// The billing code the sample is written under (SAMPLE.KEY, SAMPLE.ADD).
inline constexpr std::string_view kBillingCode = "SAMPLE";

inline constexpr std::size_t kKeyRecordLength = 57;
inline constexpr std::size_t kAddressRecordLength = 128;
inline constexpr std::size_t kNameWidth = 28;
inline constexpr std::size_t kLineWidth = 25;

// Whole file contents, code page 437 bytes.
struct SampleDatabase {
  std::string key_file;      // NAME.KEY: 57-byte records, record 1 = header
  std::string address_file;  // NAME.ADD: 128-byte records
};

// The fixed sample: fourteen address records (1 and 2 present but never
// pointed at by a live key) and a key index whose key count is 15.
SampleDatabase MakeSampleDatabase();

// Code page 437 bytes for UTF-8 text made of ASCII and the few accented
// letters the sample uses. Throws std::invalid_argument on any other
// character.
std::string Cp437FromUtf8(std::string_view utf8);
// The same in code page 850, for the letters of the office in Lisbon.
std::string Cp850FromUtf8(std::string_view utf8);

// Writes folder/SAMPLE.KEY and folder/SAMPLE.ADD. Existing files of those
// names are not touched: throws std::runtime_error naming the file instead,
// and also when a file cannot be written.
void WriteSampleDatabase(const std::filesystem::path& folder);

// One file of the sample archive: its path below the archive's folder
// ("lyon/CLIENTS.KEY") and its bytes.
struct ArchiveFile {
  std::string path;
  std::string bytes;
};

// The sample archive: a few office folders of billing codes with the damage
// a real archive has (deleted keys, key counts above and below the records
// present, files cut inside a record, pointers past the address file,
// control bytes, two codes that differ only in letter case, a code whose
// address file is missing), and the office lisboa, stored in another code
// page; the same bytes every time.
std::vector<ArchiveFile> MakeSampleArchive();

// The office lisboa of the archive: the billing codes CLIENTES and
// FORNECED, whose names and places the office's machine stored in code
// page 850 (José Gonçalves Óscar, Rua São João 12), with a deleted key and
// no other damage.
std::vector<ArchiveFile> MakeLisboaOffice();

// Writes the sample archive into folder, making its office folders. As
// WriteSampleDatabase, no existing file is touched.
void WriteSampleArchive(const std::filesystem::path& folder);

}  // namespace tools::sample_db
