// The file table: fixed-length record files and sequential output files,
// addressed by file number. Every failure ends the run through
// services::errors::RaiseError with the statement location it is given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/errors/run_control.hpp"
#include "services/files/os.hpp"

namespace services::files {

using services::errors::StatementLocation;

// Where the record last read of a record file stands: in the file's own
// buffer, or, for a file whose front is held, among the held bytes
// themselves, so that a record read from them is not copied.
struct RecordWindow {
  std::string buffer;        // exactly the record length
  const char* at = nullptr;  // the record's first byte
};

// A text variable bound to one slice of a record file's record. While the
// file is open its value is whatever bytes stand in that slice (a view, no
// copy); after the file is closed it keeps the bytes it showed last.
class Field {
 public:
  Field() = default;
  // The current value: exactly `width` bytes once bound; empty before.
  std::string_view value() const;

 private:
  friend class FileTable;
  std::shared_ptr<const RecordWindow> record_;
  std::size_t offset_ = 0;
  std::size_t width_ = 0;
};

// Memory for the bytes HoldFront reads, kept by its owner from one file to
// the next so that it is allocated once: it grows to the largest front
// held in it and is given back only when it goes. It must outlive every
// table that holds a front in it until that table's files are closed, and
// holds one front at a time.
class FrontRoom {
 public:
  // Room for `bytes`; what it held before is not kept.
  char* Reserve(std::size_t bytes);
  std::size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
};

class FileTable {
 public:
  // `os` must outlive the table. Relative names are looked up from
  // `folder`, a host path taken as it is, or from the current directory
  // when it is empty.
  explicit FileTable(Os& os, HostPath folder = {});
  ~FileTable();  // closes every open file, reporting nothing
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  // Opens `name` as `file_number` in `mode` (its first letter, any case):
  //   mode    opens an existing file      a missing file    record length
  //   R       for reading and writing     created empty     1..32735
  //   O       for writing, then emptied   created empty     ignored
  //   I       for reading only            error 53          1..32735
  // (I is the batch's, not the dialogue's.) A file is created only where
  // none stands, never over one that appeared in the meantime.
  //
  // The checks, in this order; the first that fails raises its error at
  // `at` (FileError kOpen) and leaves no entry:
  //   check                                               error
  //   mode letter R, O or I                               54
  //   name, cut to 255 bytes and a..z upper-cased, empty  64
  //   COM1: or COM2: (never opened)                       64, or 68 with
  //                                                         no usable port
  //   record length in range (R, I)                       5
  //   file number in use                                  55
  //   memory for the entry                                14
  //   byte 0 in the name                                  64
  //   a drive letter ("A:")                               53
  //   the name looked up ignoring case (dos_names.hpp)    the errno's
  //   each OS call                                        the errno's
  //   what the name leads to, below                       75
  //
  // What the name leads to is judged before anything is opened for reading
  // or writing, and the file judged is the file opened: a name swapped in
  // the meantime changes nothing. No device is opened before it is judged.
  //   what stands there                          R     O          I
  //   a regular file                             yes   yes        yes
  //   one whose owner-write bit is clear         75    75         yes
  //     (root too; left unchanged)
  //   a character device                         75    yes, not   75
  //                                                    emptied
  //   a directory, FIFO, socket, block device    75    75         75
  //   a file this table holds open already       yes   75         yes
  //   a symbolic link that leads nowhere         75    75         53
  //
  // KYBD:, SCRN:, NULL:, LPT1:..LPT3: open as devices with record length 1
  // and no host file: reads give zero bytes, writes go nowhere.
  void OpenFile(StatementLocation at, std::string_view mode,
                std::int16_t file_number, std::string_view name,
                int record_length);

  // Binds the fields, in order, to consecutive slices starting at offset 0.
  // 52 when the file is not open (any mode). 50 at the first field that
  // crosses the end of the record (an output file has no record: length 0),
  // the fields before it staying bound; 5 for a negative width.
  void BindFields(StatementLocation at, std::int16_t file_number,
                  std::initializer_list<std::pair<int, Field*>> layout);

  // Fills the record buffer with record `record_number` (1-based) by one
  // positioned read; bytes beyond the end of the file read as 0x00 and the
  // file is never extended. A record that lies wholly within a held front
  // is not read: the fields show it where it is held. Returns how many bytes of
  // the record the file holds (0 to the record length; 0 for a device). 52 when
  // not open or not a record file; 63 for a number below 1 or one whose end
  // lies beyond 32 bits of offset.
  std::size_t ReadRecord(StatementLocation at, std::int16_t file_number,
                         std::int64_t record_number);

  // Appends the item's bytes, unchanged, in one write (an empty item writes
  // nothing). A write that takes fewer bytes is retried for the rest; one
  // that takes none, or no space on the disk, gives 61 and every byte taken
  // stays. 52 when the file is not open or is a record file (record files
  // are never written). A write to a device waits until the device takes
  // it; with a break request pending, a device gets no further write and
  // the run ends as a break ends it (errors::EndRunByBreak), keeping every
  // byte taken. A regular file always gets the whole item.
  void WriteItem(StatementLocation at, std::int16_t file_number,
                 std::string_view item);
  // Appends 0D 0A in one write, as WriteItem does.
  void EndLine(StatementLocation at, std::int16_t file_number);

  // The host file of an open file: its path and its status as the open
  // found it (the size then). Nothing for a file number that is not open
  // or a device.
  std::optional<HostPath> HostPathOf(std::int16_t file_number) const;
  std::optional<FileStatus> HostStatusOf(std::int16_t file_number) const;

  // Reads up to into.size() bytes at byte `offset` of a record file, in one
  // positioned read, for a look at the whole file (a checksum); returns the
  // count (0 at the end). 52 when not open or not a record file.
  std::size_t ReadBytes(std::int16_t file_number, std::uint64_t offset,
                        std::span<char> into);

  // Reads the first `limit` bytes of a record file now, front to back, in
  // pieces of 1 MiB (fewer where the file ends, or where it grew since it
  // was opened), and from then on serves the records and bytes that lie
  // within them from memory, as they stood then, so that what is read of
  // the file comes from the host once. What lies beyond is read from the
  // file as before. The bytes go into `room` when one is given (it must
  // outlive the table's files), otherwise into memory of the table's own.
  // A failing read raises FileError kRead; 52 when not open or not a
  // record file. A second call does nothing. Returns the bytes held.
  std::size_t HoldFront(std::int16_t file_number, std::uint64_t limit,
                        FrontRoom* room = nullptr);

  // The bytes a held front holds, where they are held (empty when none is
  // held), for a look at them without a copy; valid while the file is
  // open. `ends_file`, when asked for: whether the file held no more.
  std::string_view HeldFront(std::int16_t file_number,
                             bool* ends_file = nullptr) const;

  // Closes every open file in the order opened; never fails, adds no byte.
  // Bound fields keep the bytes they showed last. A second call does nothing.
  void CloseAllFiles() noexcept;

 private:
  struct Entry;
  // What a held front gives for `into` at `offset`: the bytes it holds
  // there (fewer than asked where it ends), 0 past the file's end, or
  // nothing when they lie beyond a front that does not reach the end.
  static std::optional<std::size_t> FromFront(const Entry& entry,
                                              std::uint64_t offset,
                                              std::span<char> into);
  Entry* Find(std::int16_t file_number);
  const Entry* Find(std::int16_t file_number) const;
  // Finds the host path of `name` and opens it (OpenHostFile).
  void OpenNamedFile(StatementLocation at, Entry& entry,
                     const std::string& name);
  // Opens entry.host_path for the entry's mode: the existing file through
  // OpenLocatedFile, or a new empty one. Sets entry.fd and entry.status.
  void OpenHostFile(StatementLocation at, Entry& entry);
  // Judges the file behind `path_fd` (from Os::OpenPath), then opens that
  // same file with `access` and, for an output file, empties it. Closes
  // path_fd whatever happens; raises 75 for a file that is Unusable.
  void OpenLocatedFile(StatementLocation at, Entry& entry, int path_fd,
                       Access access);
  // Why an existing file of this status may not be opened for `entry`, in
  // words ("it is a FIFO, not a file"); empty when it may.
  std::string Unusable(const Entry& entry, const FileStatus& status) const;
  void WriteAll(StatementLocation at, const Entry& entry,
                std::string_view bytes);

  Os& os_;
  HostPath folder_;
  std::vector<std::unique_ptr<Entry>> entries_;  // in opening order
};

// The line end of every line of an output file: carriage return, line feed.
inline constexpr std::string_view kLineEnd = "\r\n";

// The record lengths record mode accepts, in bytes: a length plus 32 must
// not exceed 32767.
inline constexpr int kMinRecordLength = 1;
inline constexpr int kMaxRecordLength = 32735;

// The 16-bit signed little-endian value of the first two bytes of `text`;
// error 5 for a text shorter than two bytes.
std::int16_t DecodeInteger(StatementLocation at, std::string_view text);

// A one-byte text holding `code`; error 5 outside 0..255.
std::string CharFromCode(StatementLocation at, int code);

}  // namespace services::files
