// Judging a run's outputs against its inputs and one another.
#include "batch/run/outputs.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "batch/exports/forms.hpp"
#include "batch/job/job.hpp"
#include "services/files/dos_names.hpp"
#include "services/files/file_error.hpp"

namespace batch {
namespace {

using services::files::FileStatus;
using services::files::HostPath;
using services::files::NodeKind;
using services::files::OsResult;
using services::files::OutputTarget;
using services::files::TargetWay;

// Which file a path is: its device and inode when it exists, and its
// absolute name with every link resolved (the folder's, for a name that
// does not exist yet).
struct FileIdentity {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> file;
  std::string resolved;
  bool device = false;  // a character device or FIFO: written, not replaced
};

// The absolute name `path` stands for: the longest part of it that exists,
// every link resolved, then the names after it as written, "." and ".."
// taken by their letters (nothing there can be a link yet). As written
// when no part of it can be resolved.
std::string ResolvedName(services::files::Os& os, const std::string& path) {
  std::vector<std::string> missing;  // the last name first
  std::string head = path;
  for (;;) {
    if (const OsResult<std::string> real = os.RealPath(HostPath(head));
        real.ok()) {
      head = real.value;
      break;
    }
    if (head.empty() || head == "/") return path;
    services::files::HostPathParts parts = services::files::SplitHostPath(head);
    missing.push_back(std::move(parts.name));
    head = std::move(parts.folder);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (it->empty() || *it == ".") continue;
    if (*it == "..") {
      head = services::files::SplitHostPath(head).folder;
      if (head.empty()) head = "/";
      continue;
    }
    head = services::files::JoinHostPath(head, *it);
  }
  return head;
}

// The resolved names of the folders seen (ResolvedName), each asked of
// the host once.
using ResolvedFolders = std::map<std::string, std::string>;

FileIdentity FileIdentityOf(services::files::Os& os, const HostPath& path,
                            ResolvedFolders& folders) {
  FileIdentity identity;
  OsResult<FileStatus> status = os.LStat(path);
  // A name that is no link is its folder's resolved name followed by it.
  const bool link = status.ok() && status.value.node == NodeKind::kSymbolicLink;
  if (link) status = os.Stat(path);
  if (status.ok()) {
    identity.file = {status.value.device, status.value.inode};
    identity.device = status.value.node == NodeKind::kCharacterDevice ||
                      status.value.node == NodeKind::kFifo;
  }
  const services::files::HostPathParts parts =
      services::files::SplitHostPath(path.str());
  if (link || parts.name.empty() || parts.name == "." || parts.name == "..") {
    identity.resolved = ResolvedName(os, path.str());
    return identity;
  }
  auto folder = folders.find(parts.folder);
  if (folder == folders.end()) {
    folder =
        folders.emplace(parts.folder, ResolvedName(os, parts.folder)).first;
  }
  identity.resolved = services::files::JoinHostPath(folder->second, parts.name);
  return identity;
}

// What a file is to the run, for the messages that name it.
enum class FileRole : std::uint8_t { kKeyIndex, kAddresses, kExport, kSink };

// One file the run reads or writes: its path as messages name it, and the
// code (or, for a run-wide output, the sink) it belongs to. Kept small:
// a run of many codes knows a few files of each.
struct Known {
  std::string path;
  std::uint32_t index = 0;  // in the run's codes, or in its sinks
  FileRole role = FileRole::kSink;

  bool input() const {
    return role == FileRole::kKeyIndex || role == FileRole::kAddresses;
  }
  bool of_code() const { return role != FileRole::kSink; }
};

struct FileKeyHash {
  std::size_t operator()(
      const std::pair<std::uint64_t, std::uint64_t>& file) const {
    return std::hash<std::uint64_t>()(file.first * 0x9E3779B97F4A7C15u ^
                                      file.second);
  }
};

// Files by identity, to find a second name for one of them: a file that
// exists by its device and inode, one that does not yet by its resolved
// name (two names of a file that exists have one device and inode).
class FileIndex {
 public:
  FileIndex(const CodeList& codes, const std::vector<SinkTarget>& sinks,
            std::size_t files)
      : codes_(codes), sinks_(sinks) {
    known_.reserve(files);
  }

  // The file `identity` is already known as, if any.
  const Known* Find(const FileIdentity& identity) const {
    if (identity.file) {
      if (auto it = by_file_.find(*identity.file); it != by_file_.end()) {
        return &known_[it->second];
      }
    }
    if (auto it = by_name_.find(identity.resolved); it != by_name_.end()) {
      return &known_[it->second];
    }
    return nullptr;
  }
  void Add(const FileIdentity& identity, Known known) {
    known_.push_back(std::move(known));
    const auto at = static_cast<std::uint32_t>(known_.size() - 1);
    if (identity.file) {
      by_file_.emplace(*identity.file, at);
    } else {
      by_name_.emplace(identity.resolved, at);
    }
  }

  // "B17.KEY (the key index file of data/B17)", "r.jsonl (--report)".
  std::string Described(const Known& known) const {
    std::string role;
    switch (known.role) {
      case FileRole::kKeyIndex:
        role = "the key index file of " + codes_.codes[known.index].label;
        break;
      case FileRole::kAddresses:
        role = "the address file of " + codes_.codes[known.index].label;
        break;
      case FileRole::kExport:
        role = "the export of " + codes_.codes[known.index].label;
        break;
      case FileRole::kSink:
        role = sinks_[known.index].option;
        break;
    }
    return known.path + " (" + role + ")";
  }

 private:
  const CodeList& codes_;
  const std::vector<SinkTarget>& sinks_;
  std::vector<Known> known_;
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t,
                     FileKeyHash>
      by_file_;
  std::unordered_map<std::string, std::uint32_t> by_name_;
};

CodeError SameFile(const std::string& named, const FileIndex& files,
                   const Known& other) {
  return CodeError(
      ErrorKind::kSameFile, named,
      "it is the same file as " + files.Described(other) +
          (other.input() ? ", which the run only reads; name another file"
                         : "; give each output a file of its own"));
}

// A code's input as the file table finds it, ignoring case.
HostPath InputPath(services::files::Os& os, const Code& code,
                   std::string_view extension) {
  return services::files::ResolveHostPath(
      os,
      services::files::SplitDosPath(code.billing_code + std::string(extension)),
      nullptr, code.input_folder);
}

bool IsExportName(const std::string& name, std::string* base) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot);
  for (const FormRow& form : Forms()) {
    if (services::files::SameNameIgnoringCase(extension, form.extension)) {
      *base = name.substr(0, dot);
      return true;
    }
  }
  return false;
}

// Whether `first`, the first bytes of a file, begin one of the files the
// batch writes beside its exports, none of which begins as an export in
// any form does (NAME.ASC's lines hold a "|" after 28 bytes, NAME.csv
// begins with its header, NAME.jsonl's objects with their code):
//   a report      {"type":"summary",...  (every object of it begins so)
//   a manifest    64 hex digits and two blanks, or "\" before them
//   a database    SQLite's header, "SQLite format 3" and a zero byte
//   a page        <!DOCTYPE html>
bool BeginsAsTheBatchsOwn(std::string_view first) {
  constexpr std::string_view kReport = "{\"type\":\"";
  if (first.starts_with(kReport)) {
    std::size_t end = kReport.size();
    while (end < first.size() &&
           ((first[end] >= 'a' && first[end] <= 'z') || first[end] == '_')) {
      ++end;
    }
    return end > kReport.size() && end + 1 < first.size() &&
           first[end] == '"' &&
           (first[end + 1] == ',' || first[end + 1] == '}');
  }
  if (first.starts_with("\\")) first.remove_prefix(1);
  constexpr std::size_t kHexDigits = 64;
  if (first.size() > kHexDigits + 2 && first.substr(kHexDigits, 2) == "  " &&
      std::all_of(first.begin(), first.begin() + kHexDigits, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      })) {
    return true;
  }
  return first.starts_with(std::string_view("SQLite format 3\0", 16)) ||
         first.starts_with("<!DOCTYPE html>");
}

// Whether the regular file at `path` is one the batch writes beside its
// exports (BeginsAsTheBatchsOwn), by its first bytes, read through Os.
bool IsTheBatchsOwn(services::files::Os& os, const HostPath& path) {
  const OsResult<int> path_fd = os.OpenPath(path);
  if (!path_fd.ok()) return false;
  const OsResult<int> fd =
      os.Reopen(path_fd.value, services::files::Access::kReadOnly);
  os.Close(path_fd.value);
  if (!fd.ok()) return false;
  char bytes[80];
  const OsResult<std::size_t> read = os.PRead(fd.value, bytes, 0);
  os.Close(fd.value);
  return read.ok() && BeginsAsTheBatchsOwn(std::string_view(bytes, read.value));
}

// The export-form files of the output folders that are no code's: neither
// one a code of the run writes, nor one of a code --exclude left out, nor
// one of the run's own outputs (`outputs`), nor a file the batch writes
// beside its exports (a report, a manifest, a database, a page).
std::vector<Leftover> FindLeftovers(services::files::Os& os,
                                    const CodeList& codes,
                                    const FileIndex& outputs,
                                    ResolvedFolders& folders) {
  std::map<std::string, std::set<std::string>> codes_of_folder;
  for (const Code& code : codes.codes) {
    codes_of_folder[code.output_folder.str()].insert(code.billing_code);
  }
  std::map<std::string, std::set<std::string>> excluded_of_folder;
  for (const Code& code : codes.excluded) {
    excluded_of_folder[code.output_folder.str()].insert(code.billing_code);
  }
  std::vector<Leftover> leftovers;
  for (const auto& [folder, billing_codes] : codes_of_folder) {
    OsResult<std::vector<std::string>> names =
        os.ListDirectory(HostPath(folder));
    if (!names.ok()) continue;
    std::sort(names.value.begin(), names.value.end());
    for (const std::string& name : names.value) {
      // A listed name is UTF-8, a billing code upper-cased code page 437:
      // the name is turned into the code it stands for, as --all does.
      std::string base;
      if (!IsExportName(name, &base)) continue;
      if (const NameAsCode as_code = BillingCodeOfName(base);
          as_code.billing_code &&
          (billing_codes.count(*as_code.billing_code) ||
           excluded_of_folder[folder].count(*as_code.billing_code))) {
        continue;
      }
      const std::string path = services::files::JoinHostPath(folder, name);
      const OsResult<FileStatus> status = os.LStat(HostPath(path));
      if (!status.ok() || status.value.node != NodeKind::kRegular) continue;
      if (const Known* known =
              outputs.Find(FileIdentityOf(os, HostPath(path), folders));
          known && !known->of_code()) {
        continue;
      }
      if (IsTheBatchsOwn(os, HostPath(path))) continue;
      leftovers.push_back({path, status.value.size});
    }
  }
  return leftovers;
}

// Adds to `plan` the folders below -o that `code`'s output folder needs
// made, each once, those above first; whether its output folder is to be
// made.
bool PlanNewFolders(services::files::Os& os, const Code& code,
                    OutputPlan& plan) {
  if (!code.made_below || code.output_folder == *code.made_below) return false;
  const std::string& root = code.made_below->str();
  const std::string& folder = code.output_folder.str();
  // The output folder is the root followed by the path below it.
  std::string_view below(folder);
  below.remove_prefix(services::files::JoinHostPath(root, "").size());
  std::string path = root;
  bool missing = false;
  while (!below.empty()) {
    const std::size_t slash = below.find('/');
    path = services::files::JoinHostPath(path, below.substr(0, slash));
    below.remove_prefix(slash == std::string_view::npos ? below.size()
                                                        : slash + 1);
    if (std::find(plan.new_folders.begin(), plan.new_folders.end(), path) !=
        plan.new_folders.end()) {
      missing = true;
      continue;
    }
    const OsResult<FileStatus> status = os.Stat(HostPath(path));
    missing = !status.ok() && status.error == ENOENT;
    if (missing) plan.new_folders.push_back(path);
  }
  return missing;
}

// The folder of -o, `dir`, and the missing folders above it, planned to be
// made (those above first) when the run writes into it: the exports, or a
// run-wide output whose folder is it or lies below it.
void PlanOutputFolder(services::files::Os& os, const std::string& dir,
                      const std::vector<SinkTarget>& sinks,
                      const JobSettings& settings, OutputPlan& plan) {
  const OsResult<FileStatus> status = os.Stat(HostPath(dir));
  if (status.ok() || status.error != ENOENT) return;
  bool written = !settings.check;
  const std::string inside = ResolvedName(os, dir);
  for (const SinkTarget& sink : sinks) {
    std::string folder = services::files::SplitHostPath(sink.path).folder;
    const std::string resolved =
        ResolvedName(os, folder.empty() ? "." : folder);
    written = written || resolved == inside ||
              resolved.starts_with(services::files::JoinHostPath(inside, ""));
  }
  if (!written) return;
  // Each folder from the first one missing, down to `dir`.
  std::vector<std::string> missing;
  for (std::string path = dir; !path.empty() && path != "/" && path != ".";
       path = services::files::SplitHostPath(path).folder) {
    const OsResult<FileStatus> above = os.Stat(HostPath(path));
    if (above.ok() || above.error != ENOENT) break;
    missing.push_back(path);
  }
  plan.new_folders.insert(plan.new_folders.end(), missing.rbegin(),
                          missing.rend());
}

// The folder of `path`, once; the current one is ".", so that it can be
// listed and flushed as any other.
void AddFolder(const std::string& path, std::vector<std::string>& folders) {
  std::string folder = services::files::SplitHostPath(path).folder;
  if (folder.empty()) folder = ".";
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
    folders.push_back(folder);
  }
}

}  // namespace

namespace {

// What planning keeps while it looks at every file of the run.
struct Planning {
  services::files::Os& os;
  const CodeList& codes;
  FileIndex files;
  ResolvedFolders folders;
  // Each code's key index file, to tell one code named twice.
  std::vector<std::optional<std::pair<std::uint64_t, std::uint64_t>>> key_file;
  OutputPlan plan;
};

// The inputs first: an output that is one of them is refused. An input
// that does not exist is left to its code, which fails on its own.
void AddInputs(Planning& p) {
  for (std::size_t i = 0; i < p.codes.codes.size(); ++i) {
    const Code& code = p.codes.codes[i];
    if (code.failure) continue;
    for (const FileRole role : {FileRole::kKeyIndex, FileRole::kAddresses}) {
      const HostPath path =
          InputPath(p.os, code, role == FileRole::kKeyIndex ? ".KEY" : ".ADD");
      const FileIdentity identity = FileIdentityOf(p.os, path, p.folders);
      if (!identity.file) continue;
      if (role == FileRole::kKeyIndex) p.key_file[i] = identity.file;
      p.files.Add(identity, {path.str(), static_cast<std::uint32_t>(i), role});
    }
  }
}

// The run-wide outputs, each judged, then compared; why the run may not
// start, if one is refused.
std::optional<CodeError> AddSinks(Planning& p,
                                  const std::vector<SinkTarget>& sinks,
                                  bool force) {
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    const SinkTarget& sink = sinks[i];
    const std::string named = sink.option + " " + sink.path;
    const OutputTarget target =
        services::files::JudgeTarget(p.os, HostPath(sink.path));
    // The same file as an input or another output first: a read-only
    // input is named as what it is.
    const FileIdentity identity =
        FileIdentityOf(p.os, target.written, p.folders);
    if (const Known* other = p.files.Find(identity);
        other && !(identity.device && !other->input())) {
      return SameFile(named, p.files, *other);
    }
    if (target.way == TargetWay::kRefused) {
      return TargetRefusal(target, named);
    }
    if (target.way == TargetWay::kReplace && !force) {
      return CodeError(ErrorKind::kExists, named);
    }
    p.files.Add(identity,
                {sink.path, static_cast<std::uint32_t>(i), FileRole::kSink});
    if (target.way != TargetWay::kDirect) {
      AddFolder(target.written.str(), p.plan.folders);
    }
  }
  return std::nullopt;
}

// Every export of code `i`, each compared with the files known; why the
// run may not start, if one is refused.
std::optional<CodeError> AddExports(Planning& p, std::size_t i,
                                    const std::vector<Format>& formats) {
  const Code& code = p.codes.codes[i];
  const bool new_folder =
      PlanNewFolders(p.os, code, p.plan) ||
      std::find(p.plan.new_folders.begin(), p.plan.new_folders.end(),
                code.output_folder.str()) != p.plan.new_folders.end();
  for (const Format format : formats) {
    HostPath path;
    try {
      path = ExportTarget(p.os, code, format);
    } catch (const services::files::FileError& e) {
      // A folder still to be made holds nothing: the export is the name
      // as written, which the failure names.
      if (!new_folder) continue;  // the code fails on its own
      path = HostPath(e.path());
    }
    const FileIdentity identity = FileIdentityOf(p.os, path, p.folders);
    const Known* other = p.files.Find(identity);
    // Two codes with one input are one code written twice, which the codes
    // themselves refuse.
    const bool same_code = other && !other->input() && other->of_code() &&
                           p.key_file[i] &&
                           p.key_file[other->index] == p.key_file[i];
    if (other && !(identity.device && !other->input()) && !same_code) {
      return SameFile(path.str(), p.files, *other);
    }
    p.files.Add(identity,
                {path.str(), static_cast<std::uint32_t>(i), FileRole::kExport});
    AddFolder(path.str(), p.plan.folders);
  }
  return std::nullopt;
}

}  // namespace

OutputPlan PlanOutputs(services::files::Os& os,
                       const std::vector<SinkTarget>& sinks,
                       const CodeList& codes, const JobSettings& settings,
                       bool leftovers_too,
                       const std::optional<std::string>& output_dir) {
  const std::size_t files =
      codes.codes.size() *
          (2 + (settings.check ? 0 : settings.formats.size())) +
      sinks.size();
  Planning p{
      os,
      codes,
      FileIndex(codes, sinks, files),
      {},
      std::vector<std::optional<std::pair<std::uint64_t, std::uint64_t>>>(
          codes.codes.size()),
      {}};
  if (output_dir) PlanOutputFolder(os, *output_dir, sinks, settings, p.plan);
  AddInputs(p);
  if (std::optional<CodeError> refusal = AddSinks(p, sinks, settings.force)) {
    p.plan.refusal = std::move(refusal);
    return std::move(p.plan);
  }
  for (std::size_t i = 0; i < codes.codes.size() && !settings.check; ++i) {
    if (codes.codes[i].failure) continue;
    if (std::optional<CodeError> refusal = AddExports(p, i, settings.formats)) {
      p.plan.refusal = std::move(refusal);
      return std::move(p.plan);
    }
  }
  if (leftovers_too) {
    p.plan.leftovers = FindLeftovers(os, codes, p.files, p.folders);
  }
  return std::move(p.plan);
}

std::optional<CodeError> MakeNewFolders(services::files::Os& os,
                                        const OutputPlan& plan) {
  for (const std::string& folder : plan.new_folders) {
    const int error = os.CreateFolder(HostPath(folder));
    if (error == 0) continue;
    const OsResult<FileStatus> status = os.Stat(HostPath(folder));
    if (error == EEXIST && status.ok() &&
        status.value.kind == services::files::FileKind::kDirectory) {
      continue;
    }
    return HostCallError(ErrorKind::kCreate, folder, error,
                         services::files::OsCall::kCreateFolder);
  }
  return std::nullopt;
}

std::string LeftoverLine(const Leftover& leftover) {
  return leftover.path +
         ": leftover: no billing code of this run writes it; it is left as "
         "it is (remove it if its code is retired)";
}

}  // namespace batch
