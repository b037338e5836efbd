// The billing codes of one batch, from its operands: a CODE (a host path
// whose last name is the billing code) or, with --all, every billing code
// of a folder. Each gets the folder of its inputs and of its export.
// Reaches the host only through Os, to list a folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "batch/code_error.hpp"
#include "services/files/os.hpp"

namespace batch {

struct Code {
  // How messages name the code: its folder as given, then the billing
  // code as UTF-8 ("data/B17"; "B17" without a folder).
  std::string label;
  std::string billing_code;                 // code page 437 bytes, upper-cased
  services::files::HostPath input_folder;   // empty: the current directory
  services::files::HostPath output_folder;  // empty: the current directory
  // A failure known before the conversion starts (a folder that cannot
  // be listed, a NAME.KEY without its NAME.ADD).
  std::optional<CodeError> failure;
};

struct CodeList {
  std::vector<Code> codes;  // in the order of the operands
  // Names in a folder of --all that cannot be billing codes, one line
  // each for standard error ("data/A.B.KEY: skipped: ...").
  std::vector<std::string> warnings;
};

// The billing code a host name stands for: its bytes in code page 437,
// upper-cased as the dialogue upper-cases an entry. Or why it is none: it
// is empty, it holds a period, or code page 437 cannot write it.
struct NameAsCode {
  std::optional<std::string> billing_code;
  std::string problem;  // when there is no billing code
};
NameAsCode BillingCodeOfName(std::string_view utf8_name);

// The codes of CODE operands. A usage problem (an operand that names no
// billing code, two codes that would write one export) is the message
// returned instead.
std::variant<CodeList, std::string> CodesOfOperands(
    const std::vector<std::string>& operands,
    const std::optional<std::string>& output_dir);

// The codes of --all: every NAME.KEY (any letter case) of each folder with
// its NAME.ADD, in the byte order of the billing codes, folder by folder.
// A name with only one of the two is a code that fails ("no address
// file", "no key index file"); a folder that cannot be listed, one failing
// entry. A usage problem is the message returned instead.
std::variant<CodeList, std::string> CodesOfFolders(
    services::files::Os& os, const std::vector<std::string>& folders,
    const std::optional<std::string>& output_dir);

}  // namespace batch
