// From operands to billing codes: the name rules of the dialogue applied to
// host names, and the pairs NAME.KEY / NAME.ADD of a folder.
#include "batch/job/codes.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "batch/job/code_glob.hpp"
#include "converter/billing_code.hpp"
#include "services/codepage/cp437_text.hpp"
#include "services/files/dos_names.hpp"

namespace batch {
namespace {

using services::files::HostPath;

std::string Label(const std::string& folder, const std::string& code) {
  return services::files::JoinHostPath(folder,
                                       services::codepage::Cp437ToUtf8(code));
}

Code MakeCode(const std::string& folder, const std::string& billing_code,
              const std::optional<std::string>& output_dir) {
  Code code;
  code.label = Label(folder, billing_code);
  code.billing_code = billing_code;
  code.input_folder = HostPath(folder);
  code.output_folder = HostPath(output_dir ? *output_dir : folder);
  return code;
}

// Which folder `folder` is: its device and inode when it can be looked
// at, so that two spellings of one folder ("." and "", "data" and
// "./data/") are one; its name otherwise.
std::string FolderIdentity(services::files::Os& os, const std::string& folder) {
  const services::files::OsResult<services::files::FileStatus> status =
      os.Stat(HostPath(folder.empty() ? "." : folder));
  if (!status.ok()) return "name " + folder;
  return std::to_string(status.value.device) + ":" +
         std::to_string(status.value.inode);
}

// Two codes that would write one and the same export (the same billing
// code into the same folder).
std::optional<std::string> SharedExport(services::files::Os& os,
                                        const std::vector<Code>& codes) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const Code& code : codes) {
    if (code.failure) continue;
    if (!seen.emplace(FolderIdentity(os, code.output_folder.str()),
                      code.billing_code)
             .second) {
      return code.label + ": another code writes the same export " +
             Label(code.output_folder.str(), code.billing_code) + ".ASC";
    }
  }
  return std::nullopt;
}

bool IsControlByte(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
}

// The DOS device a name stands for, with or without its colon, in any
// letter case ("null", "COM1:"); empty when none.
std::string DeviceNamed(std::string_view name) {
  if (name.ends_with(':')) name.remove_suffix(1);
  const std::string with_colon =
      services::files::NameForOpen(std::string(name) + ":");
  if (with_colon.size() != 5 || services::files::FindDeviceName(with_colon) ==
                                    services::files::DeviceName::kNone) {
    return {};
  }
  return with_colon;
}

// Why a name listed in a folder is not that one file to the dialogue's
// name rules, or empty: a "\" is a separator of folders to them, and a
// ":" names a drive ("A:") or a device ("NULL:").
std::string_view NotOneFile(std::string_view name) {
  if (name.find('\\') != std::string_view::npos) {
    return "a backslash would make the name a path to other folders";
  }
  if (name.find(':') != std::string_view::npos) {
    return "a colon would make the name a drive or a device";
  }
  return {};
}

// Why the billing code part of an operand is not a plain name, with a
// hint, or empty.
std::string OperandNameProblem(const std::string& operand,
                               std::string_view name) {
  if (const std::string device = DeviceNamed(name); !device.empty()) {
    return "'" + operand + "': " + device +
           " is a DOS device, not a billing code; the batch opens files only";
  }
  if (name.find('\\') != std::string_view::npos) {
    std::string slashed = operand;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return "'" + operand +
           "': a billing code holds no backslash; folders are separated "
           "with '/', as in " +
           slashed;
  }
  if (name.find(':') != std::string_view::npos) {
    return "'" + operand +
           "': a billing code holds no colon; no DOS drive or device is "
           "taken, name the folder as a host path, as in data/b17";
  }
  if (std::any_of(name.begin(), name.end(), IsControlByte)) {
    return "'" + operand + "': a billing code holds no control character";
  }
  return {};
}

// The hint for an operand that names a folder and no billing code in it:
// what the user most likely meant.
std::optional<std::string> FolderHint(services::files::Os& os,
                                      const std::string& operand,
                                      const std::string& folder,
                                      const std::optional<std::string>& code) {
  const services::files::OsResult<services::files::FileStatus> status =
      os.Stat(HostPath(operand));
  if (!status.ok() ||
      status.value.kind != services::files::FileKind::kDirectory) {
    return std::nullopt;
  }
  if (code) {
    // A folder that shares its name with a code beside it: the code.
    const services::files::OsResult<std::vector<std::string>> keys =
        os.ListMatchingIgnoringCase(HostPath(folder.empty() ? "." : folder),
                                    *code + ".KEY");
    if (!keys.ok() || !keys.value.empty()) return std::nullopt;
  }
  return operand + " is a folder; to convert every billing code in it: --all " +
         operand;
}

// The names of a code's inputs found in its folder, as listed.
struct InputsFound {
  std::vector<std::string> keys;
  std::vector<std::string> addresses;
};

// "A and B", "A, B and C".
std::string Enumeration(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace

NameAsCode BillingCodeOfName(std::string_view utf8_name) {
  if (utf8_name.empty()) return {std::nullopt, "no billing code"};
  const std::optional<std::string> cp437 =
      services::codepage::Utf8ToCp437(utf8_name);
  if (!cp437) return {std::nullopt, "code page 437 cannot write this name"};
  if (converter::ContainsPeriod(*cp437)) {
    return {std::nullopt, "a billing code holds no period"};
  }
  return {converter::UpperCaseBillingCode(*cp437), ""};
}

std::optional<std::string> FolderBelowOutput(std::string_view folder) {
  std::string below;
  while (!folder.empty()) {
    const std::size_t slash = folder.find('/');
    const std::string_view name = folder.substr(0, slash);
    folder.remove_prefix(slash == std::string_view::npos ? folder.size()
                                                         : slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::nullopt;
    below = services::files::JoinHostPath(below, name);
  }
  return below;
}

std::variant<CodeList, std::string> CodesOfOperands(
    services::files::Os& os, const std::vector<std::string>& operands,
    const std::optional<std::string>& output_dir) {
  CodeList list;
  // Each code's folder and billing code, with the operand that gave it.
  std::map<std::pair<std::string, std::string>, std::string> given;
  for (const std::string& operand : operands) {
    const auto [folder, name] = services::files::SplitHostPath(operand);
    if (std::string problem = OperandNameProblem(operand, name);
        !problem.empty()) {
      return problem;
    }
    const NameAsCode code = BillingCodeOfName(name);
    if (std::optional<std::string> hint =
            FolderHint(os, operand, folder, code.billing_code)) {
      return *hint;
    }
    if (!code.billing_code) return "'" + operand + "': " + code.problem;
    const auto [earlier, first] = given.emplace(
        std::make_pair(FolderIdentity(os, folder), *code.billing_code),
        operand);
    if (!first) {
      return "'" + earlier->second + "' and '" + operand +
             "' are one billing code, given twice; neither converted";
    }
    list.codes.push_back(MakeCode(folder, *code.billing_code, output_dir));
  }
  if (auto shared = SharedExport(os, list.codes)) return *shared;
  return list;
}

namespace {

// The billing codes the names of one folder make, each with the names of
// its NAME.KEY and NAME.ADD, in the byte order of the codes' code page 437
// bytes; a name that makes none is skipped, in `list`.
std::map<std::string, InputsFound> InputsOfFolder(
    const std::string& folder, std::vector<std::string> names, CodeList& list) {
  std::sort(names.begin(), names.end());
  std::map<std::string, InputsFound> found;
  for (const std::string& name : names) {
    const bool key = services::files::HasExtension(name, "KEY");
    if (!key && !services::files::HasExtension(name, "ADD")) continue;
    const std::string_view stem =
        std::string_view(name).substr(0, name.size() - 4);
    const std::string_view not_one_file = NotOneFile(stem);
    const NameAsCode code =
        not_one_file.empty()
            ? BillingCodeOfName(stem)
            : NameAsCode{std::nullopt, std::string(not_one_file)};
    if (!code.billing_code) {
      list.skipped.push_back(SkippedName{
          services::files::JoinHostPath(folder, name), code.problem});
      continue;
    }
    InputsFound& inputs = found[*code.billing_code];
    (key ? inputs.keys : inputs.addresses).push_back(name);
  }
  return found;
}

// Why the names found make no code to convert, or none.
std::optional<CodeError> FailureOf(const std::string& billing_code,
                                   const InputsFound& inputs) {
  for (const std::vector<std::string>* names :
       {&inputs.keys, &inputs.addresses}) {
    if (names->size() > 1) {
      return CodeError(ErrorKind::kCaseTwins, Enumeration(*names));
    }
  }
  const std::string name = services::codepage::Cp437ToUtf8(billing_code);
  if (inputs.addresses.empty()) {
    return CodeError(ErrorKind::kNoAddressFile, name + ".KEY");
  }
  if (inputs.keys.empty()) {
    return CodeError(ErrorKind::kNoKeyIndexFile, name + ".ADD");
  }
  return std::nullopt;
}

// A glob of --exclude: as given, for messages; as matched, in code page
// 437; and whether a billing code of the run matched it.
struct Exclude {
  std::string given;
  std::string cp437;
  bool used = false;
};

// The glob of --exclude that `billing_code` matches first, or null.
Exclude* ExcludedBy(const std::string& billing_code,
                    std::vector<Exclude>& excludes) {
  for (Exclude& exclude : excludes) {
    if (GlobMatches(exclude.cp437, billing_code)) return &exclude;
  }
  return nullptr;
}

// Adds the codes of one folder to `list`: one failing entry when the
// folder cannot be listed, a failing code for each half pair and each
// code with names in two letter cases; an excluded code is skipped.
void AddCodesOfFolder(services::files::Os& os, const std::string& folder,
                      const std::optional<std::string>& output_dir,
                      std::vector<Exclude>& excludes, CodeList& list) {
  const services::files::OsResult<std::vector<std::string>> listing =
      os.ListDirectory(HostPath(folder));
  if (!listing.ok()) {
    Code failed;
    failed.label = folder;
    failed.failure = HostCallError(ErrorKind::kList, "", listing.error,
                                   services::files::OsCall::kListDirectory);
    list.codes.push_back(std::move(failed));
    // What the folder holds is not known: no glob is said to match nothing.
    for (Exclude& exclude : excludes) exclude.used = true;
    return;
  }
  for (const auto& [billing_code, inputs] :
       InputsOfFolder(folder, listing.value, list)) {
    Code code = MakeCode(folder, billing_code, output_dir);
    if (Exclude* exclude = ExcludedBy(billing_code, excludes)) {
      exclude->used = true;
      list.skipped.push_back(SkippedName{
          code.label, "excluded by --exclude '" + exclude->given + "'"});
      list.excluded.push_back(std::move(code));
      continue;
    }
    code.failure = FailureOf(billing_code, inputs);
    list.codes.push_back(std::move(code));
  }
}

}  // namespace

std::variant<CodeList, std::string> CodesOfFolders(
    services::files::Os& os, const std::vector<std::string>& folders,
    const std::optional<std::string>& output_dir,
    const std::vector<std::string>& excludes) {
  std::vector<Exclude> globs;
  for (const std::string& exclude : excludes) {
    const std::optional<std::string> cp437 =
        services::codepage::Utf8ToCp437(exclude);
    if (!cp437) {
      return "--exclude '" + exclude + "': code page 437 cannot write it";
    }
    if (const std::optional<std::string> problem = GlobProblem(*cp437)) {
      return "--exclude '" + exclude + "': " + *problem;
    }
    globs.push_back({exclude, *cp437});
  }
  CodeList list;
  for (const std::string& folder : folders) {
    if (!output_dir || folders.size() == 1) {
      AddCodesOfFolder(os, folder, output_dir, globs, list);
      continue;
    }
    // Several folders into one -o: each into a folder of its own below it.
    const std::optional<std::string> below = FolderBelowOutput(folder);
    if (!below) {
      return "--all '" + folder + "' with -o '" + *output_dir +
             "': a folder with '..' would put its exports outside " +
             *output_dir + "; name it without '..'";
    }
    const std::size_t first = list.codes.size();
    AddCodesOfFolder(os, folder,
                     below->empty()
                         ? *output_dir
                         : services::files::JoinHostPath(*output_dir, *below),
                     globs, list);
    for (std::size_t i = first; i < list.codes.size(); ++i) {
      list.codes[i].made_below = HostPath(*output_dir);
    }
  }
  if (auto shared = SharedExport(os, list.codes)) return *shared;
  for (const Exclude& exclude : globs) {
    if (!exclude.used) list.unused_excludes.push_back(exclude.given);
  }
  return list;
}

}  // namespace batch
