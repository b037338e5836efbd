// From operands to billing codes: the name rules of the dialogue applied to
// host names, and the pairs NAME.KEY / NAME.ADD of a folder.
#include "batch/codes.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>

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

// Two codes that would write one and the same export (the same billing
// code into the same folder, as the folders are written).
std::optional<std::string> SharedExport(const std::vector<Code>& codes) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const Code& code : codes) {
    if (code.failure) continue;
    if (!seen.emplace(code.output_folder.str(), code.billing_code).second) {
      return code.label + ": another code writes the same export " +
             Label(code.output_folder.str(), code.billing_code) + ".ASC";
    }
  }
  return std::nullopt;
}

// Whether `name` ends in "." and `extension` (upper case), in any case.
bool HasExtension(std::string_view name, std::string_view extension) {
  if (name.size() < extension.size() + 1) return false;
  return name[name.size() - extension.size() - 1] == '.' &&
         services::files::SameNameIgnoringCase(
             name.substr(name.size() - extension.size()), extension);
}

// The folder's entries that make billing codes: for each code, whether its
// NAME.KEY and its NAME.ADD are there.
struct InputsFound {
  bool key = false;
  bool address = false;
};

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

std::variant<CodeList, std::string> CodesOfOperands(
    const std::vector<std::string>& operands,
    const std::optional<std::string>& output_dir) {
  CodeList list;
  for (const std::string& operand : operands) {
    const auto [folder, name] = services::files::SplitHostPath(operand);
    const NameAsCode code = BillingCodeOfName(name);
    if (!code.billing_code) return "'" + operand + "': " + code.problem;
    list.codes.push_back(MakeCode(folder, *code.billing_code, output_dir));
  }
  if (auto shared = SharedExport(list.codes)) return *shared;
  return list;
}

namespace {

// The billing codes the names of one folder make, each with whether its
// NAME.KEY and NAME.ADD are there, in the byte order of the codes' code page
// 437 bytes; a name that makes none is a warning in `list`.
std::map<std::string, InputsFound> InputsOfFolder(
    const std::string& folder, std::vector<std::string> names, CodeList& list) {
  std::sort(names.begin(), names.end());
  std::map<std::string, InputsFound> found;
  for (const std::string& name : names) {
    const bool key = HasExtension(name, "KEY");
    if (!key && !HasExtension(name, "ADD")) continue;
    const NameAsCode code =
        BillingCodeOfName(std::string_view(name).substr(0, name.size() - 4));
    if (!code.billing_code) {
      list.warnings.push_back(Label(folder, "") + name +
                              ": skipped: " + code.problem);
      continue;
    }
    InputsFound& inputs = found[*code.billing_code];
    (key ? inputs.key : inputs.address) = true;
  }
  return found;
}

// Adds the codes of one folder to `list`: one failing entry when the
// folder cannot be listed, a failing code for each half pair.
void AddCodesOfFolder(services::files::Os& os, const std::string& folder,
                      const std::optional<std::string>& output_dir,
                      CodeList& list) {
  const services::files::OsResult<std::vector<std::string>> listing =
      os.ListDirectory(HostPath(folder));
  if (!listing.ok()) {
    Code failed;
    failed.label = folder;
    failed.failure = HostCallError(ErrorKind::kList, "", listing.error,
                                   services::files::OsCall::kListDirectory);
    list.codes.push_back(std::move(failed));
    return;
  }
  for (const auto& [billing_code, inputs] :
       InputsOfFolder(folder, listing.value, list)) {
    Code code = MakeCode(folder, billing_code, output_dir);
    if (!inputs.key || !inputs.address) {
      const std::string name = services::codepage::Cp437ToUtf8(billing_code);
      code.failure = inputs.key
                         ? CodeError(ErrorKind::kNoAddressFile, name + ".KEY")
                         : CodeError(ErrorKind::kNoKeyIndexFile, name + ".ADD");
    }
    list.codes.push_back(std::move(code));
  }
}

}  // namespace

std::variant<CodeList, std::string> CodesOfFolders(
    services::files::Os& os, const std::vector<std::string>& folders,
    const std::optional<std::string>& output_dir) {
  CodeList list;
  for (const std::string& folder : folders) {
    AddCodesOfFolder(os, folder, output_dir, list);
  }
  if (auto shared = SharedExport(list.codes)) return *shared;
  return list;
}

}  // namespace batch
