// The file table: fixed-length record files and sequential output files,
// addressed by file number. Every failure ends the run through
// services::run::RaiseError with the statement location it is given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/files/os.hpp"
#include "services/run/run_control.hpp"

namespace services::files {

using services::run::StatementLocation;

// A text variable bound to one slice of a record file's buffer. While the
// file is open its value is whatever bytes stand in that slice (a view, no
// copy); after the file is closed it keeps the bytes it showed last.
class Field {
 public:
  Field() = default;
  // The current value: exactly `width` bytes once bound; empty before.
  std::string_view value() const;

 private:
  friend class FileTable;
  std::shared_ptr<const std::string> buffer_;
  std::size_t offset_ = 0;
  std::size_t width_ = 0;
};

class FileTable {
 public:
  // `os` must outlive the table.
  explicit FileTable(Os& os);
  ~FileTable();  // closes every open file, reporting nothing
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  // mode: "R" record mode or "O" output mode (first letter, any case).
  // In output mode record_length is ignored.
  void OpenFile(StatementLocation at, std::string_view mode,
                std::int16_t file_number, std::string_view name,
                int record_length);

  // Binds the fields, in order, to consecutive slices starting at offset 0.
  void BindFields(StatementLocation at, std::int16_t file_number,
                  std::initializer_list<std::pair<int, Field*>> layout);

  // Fills the record buffer with record `record_number` (1-based); bytes
  // beyond the end of the file read as 0x00.
  void ReadRecord(StatementLocation at, std::int16_t file_number,
                  std::int64_t record_number);

  // Appends the item's bytes, unchanged, in one write.
  void WriteItem(StatementLocation at, std::int16_t file_number,
                 std::string_view item);
  // Appends 0D 0A in one write.
  void EndLine(StatementLocation at, std::int16_t file_number);

  // Closes every open file in the order opened; never fails, adds no byte.
  void CloseAllFiles() noexcept;

 private:
  struct Entry;
  Os& os_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

// The 16-bit signed little-endian value of the first two bytes of `text`;
// error 5 for a text shorter than two bytes.
std::int16_t DecodeInteger(StatementLocation at, std::string_view text);

// A one-byte text holding `code`; error 5 outside 0..255.
std::string CharFromCode(StatementLocation at, int code);

}  // namespace services::files
