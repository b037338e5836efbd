// The file table: opening (the rules every open shares), field binding,
// record reads, integer decoding and closing. Reaches the host only
// through Os; sequential output lives in sequential_output.cpp.
#include "services/files/file_table.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "services/files/dos_names.hpp"
#include "services/files/error_mapping.hpp"
#include "services/files/file_entry.hpp"
#include "services/files/file_error.hpp"

namespace services::files {
namespace {

using services::errors::ErrorNumber;
using services::errors::RaiseError;

[[noreturn]] void RaiseOsError(FileOperation operation, StatementLocation at,
                               OsCall call, int host_errno,
                               const HostPath& path) {
  RaiseHostError(operation, call, host_errno, path.str(), at);
}

// How often an open looks for a missing file and finds the name taken by
// the time it creates it, before it gives up.
constexpr int kCreateRounds = 4;

// The largest end of a record, in bytes from the start of the file, that
// a 32-bit offset can reach.
constexpr std::uint64_t kMaxRecordEnd = 0xFFFFFFFFu;

}  // namespace

std::string_view Field::value() const {
  if (!record_) return {};
  return std::string_view(record_->at + offset_, width_);
}

char* FrontRoom::Reserve(std::size_t bytes) {
  if (bytes > capacity_ || !bytes_) {
    bytes_.reset();  // the old room goes before the new one is taken
    bytes_ =
        std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(bytes, 1));
    capacity_ = bytes;
  }
  return bytes_.get();
}

FileTable::FileTable(Os& os, HostPath folder)
    : os_(os), folder_(std::move(folder)) {}

FileTable::~FileTable() { CloseAllFiles(); }

FileTable::Entry* FileTable::Find(std::int16_t file_number) {
  return const_cast<Entry*>(std::as_const(*this).Find(file_number));
}

const FileTable::Entry* FileTable::Find(std::int16_t file_number) const {
  for (const std::unique_ptr<Entry>& entry : entries_) {
    if (entry->file_number == file_number) return entry.get();
  }
  return nullptr;
}

std::optional<HostPath> FileTable::HostPathOf(std::int16_t file_number) const {
  const Entry* entry = Find(file_number);
  if (entry == nullptr || entry->fd < 0) return std::nullopt;
  return entry->host_path;
}

std::optional<FileStatus> FileTable::HostStatusOf(
    std::int16_t file_number) const {
  const Entry* entry = Find(file_number);
  if (entry == nullptr || entry->fd < 0) return std::nullopt;
  return entry->status;
}

std::optional<std::size_t> FileTable::FromFront(const Entry& entry,
                                                std::uint64_t offset,
                                                std::span<char> into) {
  if (offset < entry.front_size) {
    const std::size_t held = static_cast<std::size_t>(
        std::min<std::uint64_t>(into.size(), entry.front_size - offset));
    std::copy_n(entry.front + offset, held, into.data());
    return held;
  }
  if (entry.front_ends_file) return 0;
  return std::nullopt;
}

std::size_t FileTable::HoldFront(std::int16_t file_number, std::uint64_t limit,
                                 FrontRoom* room) {
  Entry* entry = Find(file_number);
  if (entry == nullptr || !HoldsRecords(entry->mode)) {
    RaiseFileError(FileOperation::kRead, ErrorNumber::kBadFileNumber, {});
  }
  if (entry->front_held || entry->fd < 0) return entry->front_size;
  constexpr std::size_t kPiece = std::size_t{1} << 20;  // bytes a read
  // No room for more than the file held when it was opened, and one byte
  // more, so that a file that has not grown is read to its end.
  const auto size = static_cast<std::size_t>(
      std::min<std::uint64_t>(limit, entry->status.size + 1));
  std::unique_ptr<char[]> own;
  char* front = nullptr;
  if (room != nullptr) {
    front = room->Reserve(size);
  } else {
    own = std::make_unique_for_overwrite<char[]>(size);
    front = own.get();
  }
  std::size_t held = 0;
  bool ends = false;
  while (held < size) {
    const std::span<char> into(front + held, std::min(kPiece, size - held));
    const OsResult<std::size_t> read = os_.PRead(entry->fd, into, held);
    if (!read.ok()) {
      RaiseOsError(FileOperation::kRead, {}, OsCall::kPRead, read.error,
                   entry->host_path);
    }
    if (read.value == 0) {
      ends = true;
      break;
    }
    held += std::min(read.value, into.size());
    // A read that stops short where the file ended when it was opened
    // found its end there: no read more to be told so.
    if (read.value < into.size() && held == entry->status.size) {
      ends = true;
      break;
    }
  }
  entry->front_held = true;
  entry->own_front = std::move(own);
  entry->front = front;
  entry->front_size = held;
  entry->front_ends_file = ends;
  return held;
}

std::string_view FileTable::HeldFront(std::int16_t file_number,
                                      bool* ends_file) const {
  const Entry* entry = Find(file_number);
  const bool held = entry != nullptr && entry->front_held;
  if (ends_file != nullptr) *ends_file = held && entry->front_ends_file;
  if (!held) return {};
  return std::string_view(entry->front, entry->front_size);
}

std::size_t FileTable::ReadBytes(std::int16_t file_number, std::uint64_t offset,
                                 std::span<char> into) {
  const StatementLocation at{};
  const Entry* entry = Find(file_number);
  if (entry == nullptr || !HoldsRecords(entry->mode)) {
    RaiseFileError(FileOperation::kRead, ErrorNumber::kBadFileNumber, at);
  }
  if (entry->fd < 0) return 0;
  if (const std::optional<std::size_t> held = FromFront(*entry, offset, into)) {
    return *held;
  }
  const OsResult<std::size_t> read = os_.PRead(entry->fd, into, offset);
  if (!read.ok())
    RaiseOsError(FileOperation::kRead, at, OsCall::kPRead, read.error,
                 entry->host_path);
  return std::min(read.value, into.size());
}

void FileTable::OpenFile(StatementLocation at, std::string_view mode,
                         std::int16_t file_number, std::string_view name,
                         int record_length) {
  // Mode: the first letter, any case; the rest of the text is ignored.
  const char letter = mode.empty() ? '\0' : mode.front();
  FileMode file_mode;
  if (letter == 'R' || letter == 'r') {
    file_mode = FileMode::kRecord;
  } else if (letter == 'I' || letter == 'i') {
    file_mode = FileMode::kInput;
  } else if (letter == 'O' || letter == 'o') {
    file_mode = FileMode::kOutput;
  } else {
    RaiseFileError(FileOperation::kOpen, ErrorNumber::kBadFileMode, at, 0,
                   std::string(name));
  }

  const std::string dos_name = NameForOpen(name);
  if (dos_name.empty())
    RaiseFileError(FileOperation::kOpen, ErrorNumber::kBadFileName, at);

  const DeviceName device = FindDeviceName(dos_name);
  if (device == DeviceName::kSerial1 || device == DeviceName::kSerial2) {
    // A serial port is never opened: the rest of the name (".KEY" for the
    // converter) is no list of port settings either way.
    RaiseFileError(FileOperation::kOpen,
                   SerialPortUsable(os_, device)
                       ? ErrorNumber::kBadFileName
                       : ErrorNumber::kDeviceUnavailable,
                   at, 0, SerialDeviceNode(device).str());
  }

  if (HoldsRecords(file_mode) &&
      (record_length < kMinRecordLength || record_length > kMaxRecordLength)) {
    RaiseFileError(FileOperation::kOpen, ErrorNumber::kIllegalValue, at, 0,
                   dos_name);
  }

  if (Find(file_number) != nullptr) {
    RaiseFileError(FileOperation::kOpen, ErrorNumber::kFileAlreadyOpen, at, 0,
                   dos_name);
  }

  std::unique_ptr<Entry> entry;
  try {
    entries_.reserve(entries_.size() + 1);  // so the final push cannot fail
    entry = std::make_unique<Entry>();
    entry->file_number = file_number;
    entry->mode = file_mode;
    entry->device = device;
    if (device != DeviceName::kNone) {
      entry->record_length = 1;
    } else if (HoldsRecords(file_mode)) {
      entry->record_length = static_cast<std::size_t>(record_length);
    }
    if (entry->record_length > 0) {
      entry->record = std::make_shared<RecordWindow>();
      entry->record->buffer.assign(entry->record_length, '\0');
      entry->record->at = entry->record->buffer.data();
    }
  } catch (const std::bad_alloc&) {
    RaiseFileError(FileOperation::kOpen, ErrorNumber::kNoMemoryForFile, at, 0,
                   dos_name);
  }

  if (device == DeviceName::kNone) OpenNamedFile(at, *entry, dos_name);
  entries_.push_back(std::move(entry));
}

void FileTable::OpenNamedFile(StatementLocation at, Entry& entry,
                              const std::string& name) {
  if (const std::optional<ErrorNumber> refusal = RefuseHostName(name)) {
    RaiseFileError(FileOperation::kOpen, *refusal, at, 0, name);
  }
  LookupFailure lookup;
  entry.host_path = ResolveHostPath(os_, SplitDosPath(name), &lookup, folder_);
  // The file may stand there under another case: making it, or emptying
  // one by the name as given, could put an empty key index beside the real
  // one, so the refused call ends the open.
  if (lookup.host_errno != 0) {
    RaiseOsError(FileOperation::kOpen, at, lookup.call, lookup.host_errno,
                 entry.host_path);
  }
  OpenHostFile(at, entry);
}

void FileTable::OpenHostFile(StatementLocation at, Entry& entry) {
  const HostPath& path = entry.host_path;
  const Access access = entry.mode == FileMode::kOutput  ? Access::kWriteOnly
                        : entry.mode == FileMode::kInput ? Access::kReadOnly
                                                         : Access::kReadWrite;
  for (int round = 1;; ++round) {
    const OsResult<int> located = os_.OpenPath(path);
    if (located.ok()) {
      OpenLocatedFile(at, entry, located.value, access);
      return;
    }
    if (ErrorFromErrno(located.error, OsCall::kOpen) !=
        ErrorNumber::kFileNotFound) {
      RaiseOsError(FileOperation::kOpen, at, OsCall::kOpen, located.error,
                   path);
    }
    // An input is only ever read: missing, it is an error, never made.
    if (entry.mode == FileMode::kInput) {
      RaiseOsError(FileOperation::kOpen, at, OsCall::kOpen, located.error,
                   path);
    }
    // Not there: made new and empty, in either mode. The create never
    // opens what stands under the name; when something appeared there in
    // the meantime, it is looked at as an existing file instead.
    const OsResult<int> created = os_.Create(path, access);
    if (created.ok()) {
      const OsResult<FileStatus> status = os_.FStat(created.value);
      if (!status.ok()) {
        (void)os_.Close(created.value);
        RaiseOsError(FileOperation::kOpen, at, OsCall::kFStat, status.error,
                     path);
      }
      // The file is the one just made (its mode is the umask's business).
      entry.status = status.value;
      entry.fd = created.value;
      return;
    }
    if (created.error != EEXIST) {
      RaiseOsError(FileOperation::kOpen, at, OsCall::kCreate, created.error,
                   path);
    }
    // A symbolic link that leads nowhere keeps the name taken and the file
    // missing: no file is made at its other end.
    if (round == kCreateRounds) {
      RaiseFileError(FileOperation::kOpen, ErrorNumber::kPathFileAccessError,
                     at, EEXIST, path.str());
    }
  }
}

void FileTable::OpenLocatedFile(StatementLocation at, Entry& entry, int path_fd,
                                Access access) {
  const HostPath& path = entry.host_path;
  const OsResult<FileStatus> status = os_.FStat(path_fd);
  if (!status.ok()) {
    (void)os_.Close(path_fd);
    RaiseOsError(FileOperation::kOpen, at, OsCall::kFStat, status.error, path);
  }
  if (std::string why = Unusable(entry, status.value); !why.empty()) {
    (void)os_.Close(path_fd);
    RaiseFileError(FileOperation::kOpen, ErrorNumber::kPathFileAccessError, at,
                   0, path.str(), std::move(why));
  }
  // The file judged is the file opened: the reopen goes through the
  // descriptor, never through the name again.
  const OsResult<int> opened = os_.Reopen(path_fd, access);
  if (!opened.ok()) {
    (void)os_.Close(path_fd);
    RaiseOsError(FileOperation::kOpen, at, OsCall::kReopen, opened.error, path);
  }
  // A descriptor that does not close is not what this table takes it for:
  // the open ends there, before the file is changed.
  if (const int error = os_.Close(path_fd); error != 0) {
    (void)os_.Close(opened.value);
    RaiseOsError(FileOperation::kOpen, at, OsCall::kClose, error, path);
  }
  // The export is emptied last, by the descriptor the checks were made on,
  // so that an open that fails leaves an old export as it was. A device
  // has nothing to empty.
  if (entry.mode == FileMode::kOutput &&
      status.value.kind == FileKind::kRegular) {
    if (const int error = os_.Truncate(opened.value); error != 0) {
      (void)os_.Close(opened.value);
      RaiseOsError(FileOperation::kOpen, at, OsCall::kTruncate, error, path);
    }
  }
  entry.status = status.value;
  entry.fd = opened.value;
}

std::string FileTable::Unusable(const Entry& entry,
                                const FileStatus& status) const {
  const std::string not_a_file =
      std::string("it is ") + NodeWords(status.node) + ", not a file";
  // Only read: a read-only file is as good as any.
  if (entry.mode == FileMode::kInput) {
    return status.kind == FileKind::kRegular ? "" : not_a_file;
  }
  // The read-only rule holds for root as for everyone.
  if (!status.owner_may_write()) {
    return std::string("it is ") + kReadOnlyWords;
  }
  if (entry.mode == FileMode::kRecord) {
    return status.kind == FileKind::kRegular ? "" : not_a_file;
  }
  // An export may go to a plain file or to a character device (/dev/null,
  // /dev/full, a terminal), which takes writes without being emptied; never
  // to a folder, a FIFO (which could stop the run), a socket or a block
  // device. Nor to a file this table holds open already under another name
  // (a link to the key index, or a billing code so long that the cut names
  // coincide): emptying it would destroy it.
  if (status.kind != FileKind::kRegular &&
      status.kind != FileKind::kCharacterDevice) {
    return not_a_file;
  }
  const bool open_already =
      std::any_of(entries_.begin(), entries_.end(),
                  [&](const std::unique_ptr<Entry>& other) {
                    return other->fd >= 0 && other->status.SameFileAs(status);
                  });
  return open_already ? "it is open already under another name" : "";
}

void FileTable::BindFields(
    StatementLocation at, std::int16_t file_number,
    std::initializer_list<std::pair<int, Field*>> layout) {
  const Entry* entry = Find(file_number);
  if (entry == nullptr)
    RaiseFileError(FileOperation::kOpen, ErrorNumber::kBadFileNumber, at);
  std::size_t cursor = 0;
  for (const auto& [width, field] : layout) {
    if (width < 0)
      RaiseFileError(FileOperation::kOpen, ErrorNumber::kIllegalValue, at);
    const auto bytes = static_cast<std::size_t>(width);
    if (cursor + bytes > entry->record_length) {
      RaiseFileError(FileOperation::kOpen, ErrorNumber::kFieldOverflow, at, 0,
                     entry->host_path.str());
    }
    field->record_ = entry->record;
    field->offset_ = cursor;
    field->width_ = bytes;
    cursor += bytes;
  }
}

std::size_t FileTable::ReadRecord(StatementLocation at,
                                  std::int16_t file_number,
                                  std::int64_t record_number) {
  const Entry* entry = Find(file_number);
  if (entry == nullptr || !HoldsRecords(entry->mode)) {
    RaiseFileError(FileOperation::kRead, ErrorNumber::kBadFileNumber, at);
  }
  const std::uint64_t length = entry->record_length;
  if (record_number < 1 ||
      static_cast<std::uint64_t>(record_number) > kMaxRecordEnd / length) {
    RaiseFileError(FileOperation::kRead, ErrorNumber::kBadRecordNumber, at, 0,
                   entry->host_path.str());
  }
  const std::uint64_t offset =
      (static_cast<std::uint64_t>(record_number) - 1) * length;
  RecordWindow& window = *entry->record;
  if (entry->fd >= 0 && offset + length <= entry->front_size) {
    // Wholly held: the fields show the record where it is held.
    window.at = entry->front + offset;
    return entry->record_length;
  }
  window.at = window.buffer.data();
  const std::span<char> record(window.buffer.data(), entry->record_length);
  std::size_t got = 0;
  if (entry->fd >= 0 && entry->front_held && entry->front_ends_file) {
    got = FromFront(*entry, offset, record).value_or(0);
  } else if (entry->fd >= 0) {
    const OsResult<std::size_t> read = os_.PRead(entry->fd, record, offset);
    if (!read.ok()) {
      RaiseOsError(FileOperation::kRead, at, OsCall::kPRead, read.error,
                   entry->host_path);
    }
    got = std::min(read.value, record.size());
  }
  // What the file does not hold (a device holds nothing) reads as zeros.
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(got), record.end(),
            '\0');
  return got;
}

void FileTable::CloseAllFiles() noexcept {
  for (const std::unique_ptr<Entry>& entry : entries_) {
    // A record shown where it is held is copied into the fields' own
    // buffer, for the held bytes may go with the table.
    if (entry->record && entry->record->at != entry->record->buffer.data()) {
      std::copy_n(entry->record->at, entry->record_length,
                  entry->record->buffer.data());
      entry->record->at = entry->record->buffer.data();
    }
    // A failure to close is not reported; the others are closed all the
    // same, and the descriptor is gone either way.
    if (entry->fd >= 0) (void)os_.Close(entry->fd);
  }
  entries_.clear();
}

std::int16_t DecodeInteger(StatementLocation at, std::string_view text) {
  if (text.size() < 2) RaiseError(ErrorNumber::kIllegalValue, at);
  const auto low = static_cast<unsigned char>(text[0]);
  const auto high = static_cast<unsigned char>(text[1]);
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(low | (high << 8)));
}

}  // namespace services::files
