// The file table: opening (the rules every open shares), field binding,
// record reads, integer decoding and closing. Reaches the host only
// through Os; sequential output lives in sequential_output.cpp.
#include "services/files/file_table.hpp"

#include <algorithm>
#include <new>
#include <span>
#include <utility>

#include "services/files/dos_names.hpp"
#include "services/files/error_mapping.hpp"
#include "services/files/file_entry.hpp"

namespace services::files {
namespace {

using services::errors::ErrorNumber;
using services::errors::RaiseError;

[[noreturn]] void RaiseOsError(StatementLocation at, OsCall call,
                               int host_errno, const HostPath& path) {
  RaiseError(ErrorFromErrno(host_errno, call), at, host_errno, path.str());
}

// An export may go to a plain file or to a character device (/dev/null,
// /dev/full, a terminal), which takes writes without being emptied; never
// to a folder, a FIFO (which could stop the run) or a block device.
bool UsableForOutput(FileKind kind) {
  return kind == FileKind::kRegular || kind == FileKind::kCharacterDevice;
}

// The largest end of a record, in bytes from the start of the file, that
// a 32-bit offset can reach.
constexpr std::uint64_t kMaxRecordEnd = 0xFFFFFFFFu;

}  // namespace

std::string_view Field::value() const {
  if (!buffer_) return {};
  return std::string_view(*buffer_).substr(offset_, width_);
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

std::size_t FileTable::ReadBytes(StatementLocation at, std::int16_t file_number,
                                 std::uint64_t offset, std::span<char> into) {
  const Entry* entry = Find(file_number);
  if (entry == nullptr || !HoldsRecords(entry->mode)) {
    RaiseError(ErrorNumber::kBadFileNumber, at);
  }
  if (entry->fd < 0) return 0;
  const OsResult<std::size_t> read = os_.PRead(entry->fd, into, offset);
  if (!read.ok())
    RaiseOsError(at, OsCall::kPRead, read.error, entry->host_path);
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
    RaiseError(ErrorNumber::kBadFileMode, at, 0, std::string(name));
  }

  const std::string dos_name = NameForOpen(name);
  if (dos_name.empty()) RaiseError(ErrorNumber::kBadFileName, at);

  const DeviceName device = FindDeviceName(dos_name);
  if (device == DeviceName::kSerial1 || device == DeviceName::kSerial2) {
    // A serial port is never opened: the rest of the name (".KEY" for the
    // converter) is no list of port settings either way.
    RaiseError(SerialPortUsable(os_, device) ? ErrorNumber::kBadFileName
                                             : ErrorNumber::kDeviceUnavailable,
               at, 0, SerialDeviceNode(device).str());
  }

  if (HoldsRecords(file_mode) &&
      (record_length < kMinRecordLength || record_length > kMaxRecordLength)) {
    RaiseError(ErrorNumber::kIllegalValue, at, 0, dos_name);
  }

  if (Find(file_number) != nullptr) {
    RaiseError(ErrorNumber::kFileAlreadyOpen, at, 0, dos_name);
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
      entry->buffer = std::make_shared<std::string>(entry->record_length, '\0');
    }
  } catch (const std::bad_alloc&) {
    RaiseError(ErrorNumber::kNoMemoryForFile, at, 0, dos_name);
  }

  if (device == DeviceName::kNone) OpenHostFile(at, *entry, dos_name);
  entries_.push_back(std::move(entry));
}

void FileTable::OpenHostFile(StatementLocation at, Entry& entry,
                             const std::string& name) {
  if (const std::optional<ErrorNumber> refusal = RefuseHostName(name)) {
    RaiseError(*refusal, at, 0, name);
  }
  LookupFailure lookup;
  entry.host_path = ResolveHostPath(os_, SplitDosPath(name), &lookup, folder_);
  // The file may stand there under another case: making it, or emptying
  // one by the name as given, could put an empty key index beside the real
  // one, so the refused call ends the open.
  if (lookup.host_errno != 0) {
    RaiseOsError(at, lookup.call, lookup.host_errno, entry.host_path);
  }
  switch (entry.mode) {
    case FileMode::kRecord:
      OpenRecordFile(at, entry);
      break;
    case FileMode::kInput:
      OpenInputFile(at, entry);
      break;
    case FileMode::kOutput:
      CreateOutputFile(at, entry);
      break;
  }
}

void FileTable::OpenRecordFile(StatementLocation at, Entry& entry) {
  const HostPath& path = entry.host_path;
  OsResult<int> opened = os_.Open(path);
  if (opened.ok()) {
    entry.status =
        RefuseUnusableFile(at, opened.value, path, /*refuse_read_only=*/true);
    entry.fd = opened.value;
    return;
  }
  if (ErrorFromErrno(opened.error, OsCall::kOpen) !=
      ErrorNumber::kFileNotFound) {
    RaiseOsError(at, OsCall::kOpen, opened.error, path);
  }
  // Not found: create it empty. Never emptying: a file that appeared in the
  // meantime is opened as it is.
  opened = os_.Create(path, CreateMode::kKeepContents);
  if (!opened.ok()) RaiseOsError(at, OsCall::kCreate, opened.error, path);
  // The file is the one just made (its mode is the umask's business).
  entry.status =
      RefuseUnusableFile(at, opened.value, path, /*refuse_read_only=*/false);
  entry.fd = opened.value;
}

void FileTable::OpenInputFile(StatementLocation at, Entry& entry) {
  const HostPath& path = entry.host_path;
  const OsResult<int> opened = os_.OpenReadOnly(path);
  // Missing is an error here: nothing is ever created.
  if (!opened.ok()) RaiseOsError(at, OsCall::kOpen, opened.error, path);
  // Only read: a read-only file is as good as any.
  entry.status =
      RefuseUnusableFile(at, opened.value, path, /*refuse_read_only=*/false);
  entry.fd = opened.value;
}

void FileTable::CreateOutputFile(StatementLocation at, Entry& entry) {
  const HostPath& path = entry.host_path;
  // Looked at before the create, which would empty it: an existing file
  // that is read-only, or not a plain file, is left untouched, and so is a
  // file this table holds open already under another name (a link to the
  // key index, or a billing code so long that the cut names coincide).
  const OsResult<FileStatus> existing = os_.Stat(path);
  if (existing.ok()) {
    const bool open_already = std::any_of(
        entries_.begin(), entries_.end(),
        [&](const std::unique_ptr<Entry>& other) {
          return other->fd >= 0 && other->status.SameFileAs(existing.value);
        });
    if (!UsableForOutput(existing.value.kind) ||
        !existing.value.owner_may_write() || open_already) {
      RaiseError(ErrorNumber::kPathFileAccessError, at, 0, path.str());
    }
  } else if (ErrorFromErrno(existing.error, OsCall::kStat) !=
             ErrorNumber::kFileNotFound) {
    RaiseOsError(at, OsCall::kStat, existing.error, path);
  }
  const OsResult<int> created = os_.Create(path, CreateMode::kEmpty);
  if (!created.ok()) RaiseOsError(at, OsCall::kCreate, created.error, path);
  entry.status = RefuseUnusableFile(at, created.value, path,
                                    /*refuse_read_only=*/false,
                                    /*output=*/true);
  entry.fd = created.value;
}

FileStatus FileTable::RefuseUnusableFile(StatementLocation at, int fd,
                                         const HostPath& path,
                                         bool refuse_read_only, bool output) {
  const OsResult<FileStatus> status = os_.FStat(fd);
  if (!status.ok()) {
    (void)os_.Close(fd);
    RaiseOsError(at, OsCall::kFStat, status.error, path);
  }
  // A FIFO, device or directory is no record or export file; the read-only
  // rule holds for root as for everyone.
  const bool usable = output ? UsableForOutput(status.value.kind)
                             : status.value.kind == FileKind::kRegular;
  if (!usable || (refuse_read_only && !status.value.owner_may_write())) {
    (void)os_.Close(fd);
    RaiseError(ErrorNumber::kPathFileAccessError, at, 0, path.str());
  }
  return status.value;
}

void FileTable::BindFields(
    StatementLocation at, std::int16_t file_number,
    std::initializer_list<std::pair<int, Field*>> layout) {
  const Entry* entry = Find(file_number);
  if (entry == nullptr) RaiseError(ErrorNumber::kBadFileNumber, at);
  std::size_t cursor = 0;
  for (const auto& [width, field] : layout) {
    if (width < 0) RaiseError(ErrorNumber::kIllegalValue, at);
    const auto bytes = static_cast<std::size_t>(width);
    if (cursor + bytes > entry->record_length) {
      RaiseError(ErrorNumber::kFieldOverflow, at, 0, entry->host_path.str());
    }
    field->buffer_ = entry->buffer;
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
    RaiseError(ErrorNumber::kBadFileNumber, at);
  }
  const std::uint64_t length = entry->record_length;
  if (record_number < 1 ||
      static_cast<std::uint64_t>(record_number) > kMaxRecordEnd / length) {
    RaiseError(ErrorNumber::kBadRecordNumber, at, 0, entry->host_path.str());
  }
  const std::uint64_t offset =
      (static_cast<std::uint64_t>(record_number) - 1) * length;
  const std::span<char> record(entry->buffer->data(), entry->record_length);
  std::size_t got = 0;
  if (entry->fd >= 0) {
    const OsResult<std::size_t> read = os_.PRead(entry->fd, record, offset);
    if (!read.ok()) {
      RaiseOsError(at, OsCall::kPRead, read.error, entry->host_path);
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
