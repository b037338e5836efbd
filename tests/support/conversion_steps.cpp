// Telling the step a host call of a conversion served from the file it
// concerns (by name, or through /proc for a descriptor), what it does with
// it, and how far the run has got.
#include "support/conversion_steps.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>
#include <utility>

#include "support/temp_dir.hpp"

namespace test_support {
namespace {

using converter::Statement;
using services::files::OsCall;

// Each step with its name, its phase and, but for the writes (told by the
// item they write), the statement its calls serve: every call of an open
// serves the open.
struct StepRow {
  Step step;
  const char* name;
  int phase;
  std::optional<Statement> at;
};
constexpr StepRow kSteps[] = {
    {Step::kOpenKeyIndex, "opening the key index", 0, Statement::kOpenKeyIndex},
    {Step::kOpenAddressFile, "opening the address file", 1,
     Statement::kOpenAddressFile},
    {Step::kOpenExportFile, "opening the export", 2,
     Statement::kOpenExportFile},
    {Step::kReadKeyCount, "reading the key count", 3,
     Statement::kReadHeaderRecord},
    {Step::kReadKeyRecord, "reading a key record", 4,
     Statement::kReadKeyRecord},
    {Step::kReadAddressRecord, "reading an address record", 4,
     Statement::kReadAddressRecord},
    {Step::kWriteExport, "writing the export", 4, std::nullopt},
    {Step::kCloseAll, "closing every file", 5, std::nullopt},
    {Step::kUnplaced, "no step of a conversion", 5, std::nullopt},
};

const StepRow& RowOf(Step step) {
  for (const StepRow& row : kSteps) {
    if (row.step == step) return row;
  }
  return kSteps[std::size(kSteps) - 1];
}

// The items of an export line, in the order they are written: the bytes
// each takes and the statement that writes it.
struct LineItem {
  std::size_t width;
  Statement at;
};
constexpr LineItem kLineItems[] = {
    {28, Statement::kWriteName},         {1, Statement::kWriteBarAfterName},
    {25, Statement::kWriteAddressLine1}, {1, Statement::kWriteBarAfterLine1},
    {25, Statement::kWriteAddressLine2}, {1, Statement::kWriteBarAfterLine2},
    {25, Statement::kWriteAddressLine3}, {1, Statement::kWriteBarAfterLine3},
    {25, Statement::kWriteAddressLine4}, {1, Statement::kWriteBarAfterLine4},
    {2, Statement::kEndExportLine},
};
static_assert(std::size(kLineItems) + 1 == kExportWriteItems);

// The statement of a write whose first byte lands at `offset` of an export
// of `export_size` bytes: the item its bytes fall in (the rest of an item
// taken in part belongs to that item too), or the final line.
Statement WriteStatement(std::size_t offset, std::size_t export_size) {
  if (offset + kFinalLineLength >= export_size) return Statement::kEndFinalLine;
  std::size_t in_line = offset % kExportLineLength;
  for (const LineItem& item : kLineItems) {
    if (in_line < item.width) return item.at;
    in_line -= item.width;
  }
  return Statement::kEndExportLine;
}

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(c));
  return text;
}

}  // namespace

const char* StepName(Step step) { return RowOf(step).name; }
int PhaseOf(Step step) { return RowOf(step).phase; }
bool IsOpen(Step step) {
  return PhaseOf(step) <= PhaseOf(Step::kOpenExportFile);
}

std::string Describe(std::size_t index, const ServedCall& call) {
  std::string text = "call " + std::to_string(index + 1) + " (" +
                     OsCallName(call.kind) + ", " + StepName(call.step);
  if (call.at) text += ", " + std::to_string(converter::At(*call.at).value);
  return text + ")";
}

ConversionSteps::ConversionSteps(FaultyOs& os, std::filesystem::path folder,
                                 std::string billing_code,
                                 std::size_t export_size)
    : os_(os),
      folder_(std::move(folder)),
      billing_code_(UpperCase(std::move(billing_code))),
      export_size_(export_size) {
  os_.WatchCalls([this](const CallArguments& call) { Watch(call); });
}

ConversionSteps::~ConversionSteps() { os_.WatchCalls(nullptr); }

void ConversionSteps::Watch(const CallArguments& call) {
  ServedCall served;
  served.kind = call.kind;
  served.step = StepOf(call);
  served.at = served.step == Step::kWriteExport
                  ? WriteStatement(export_written_, export_size_)
                  : RowOf(served.step).at;
  served.export_written = export_written_;
  served.address_file_before = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    const File file = FileNamed(entry.path());
    if (file == File::kExport) served.export_before = ReadFile(entry.path());
    if (file == File::kAddressFile) served.address_file_before = true;
  }
  phase_reached_ = std::max(phase_reached_, PhaseOf(served.step));
  if (served.step == Step::kWriteExport) {
    served.write_bytes = call.bytes;
    export_written_ += call.bytes;
  }
  calls_.push_back(std::move(served));
}

// The file a call concerns tells the step, with how far the run has got.
// Until the run goes on to a later phase (the next open, or after the
// export's the key count), a file's calls serve its open, but for reads
// and writes; from then on its record reads or writes: the key count, then
// the key records, of the key index; the address records; the export's
// lines, told apart by where they land. A close once the key count is read
// is the end sequence's. A call concerning none of the files (the listing
// of the folder while a name is looked up) serves the open of the first
// file not yet held: a name is looked up before anything of it is opened.
Step ConversionSteps::StepOf(const CallArguments& call) const {
  const int key_count_phase = PhaseOf(Step::kReadKeyCount);
  if (call.kind == OsCall::kClose && phase_reached_ >= key_count_phase) {
    return Step::kCloseAll;
  }
  File file =
      call.path != nullptr ? FileNamed(call.path->str()) : FileBehind(call.fd);
  if (file == File::kNone) file = FirstFileNotHeld();
  const Step open = OpenStep(file);
  const bool reads = call.kind == OsCall::kPRead;
  const bool writes = call.kind == OsCall::kWrite;
  if (PhaseOf(open) >= phase_reached_ && !reads && !writes) return open;
  if (file == File::kKeyIndex && !writes) {
    const bool header =
        reads ? call.offset == 0 : phase_reached_ < key_count_phase;
    return header ? Step::kReadKeyCount : Step::kReadKeyRecord;
  }
  if (file == File::kAddressFile && !writes) return Step::kReadAddressRecord;
  if (file == File::kExport && !reads) return Step::kWriteExport;
  return Step::kUnplaced;
}

Step ConversionSteps::OpenStep(File file) {
  switch (file) {
    case File::kKeyIndex:
      return Step::kOpenKeyIndex;
    case File::kAddressFile:
      return Step::kOpenAddressFile;
    case File::kExport:
      return Step::kOpenExportFile;
    case File::kNone:
      break;
  }
  return Step::kUnplaced;
}

// Which of the billing code's files a name is, in any case.
ConversionSteps::File ConversionSteps::FileNamed(
    const std::filesystem::path& path) const {
  const std::string name = UpperCase(path.filename().string());
  if (name == billing_code_ + ".KEY") return File::kKeyIndex;
  if (name == billing_code_ + ".ADD") return File::kAddressFile;
  if (name == billing_code_ + ".ASC") return File::kExport;
  return File::kNone;
}

// The file a descriptor of this process leads to, as /proc shows it (one
// opened as a path only too).
ConversionSteps::File ConversionSteps::FileBehind(int fd) const {
  std::error_code failed;
  const std::filesystem::path target = std::filesystem::read_symlink(
      "/proc/self/fd/" + std::to_string(fd), failed);
  return failed ? File::kNone : FileNamed(target);
}

// The first file, in the order of the opens, this process holds no
// descriptor for.
ConversionSteps::File ConversionSteps::FirstFileNotHeld() const {
  std::set<File> held;
  std::error_code failed;
  for (std::filesystem::directory_iterator it("/proc/self/fd", failed), end;
       !failed && it != end; it.increment(failed)) {
    std::error_code unreadable;
    held.insert(
        FileNamed(std::filesystem::read_symlink(it->path(), unreadable)));
  }
  for (const File file : {File::kKeyIndex, File::kAddressFile, File::kExport}) {
    if (held.count(file) == 0) return file;
  }
  return File::kNone;
}

}  // namespace test_support
