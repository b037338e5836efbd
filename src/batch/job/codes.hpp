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

#include "batch/job/code_error.hpp"
#include "services/files/os.hpp"

namespace batch {

struct Code {
  // How messages name the code: its folder as given, then the billing
  // code as UTF-8 ("data/B17"; "B17" without a folder).
  std::string label;
  std::string billing_code;                 // code page 437 bytes, upper-cased
  services::files::HostPath input_folder;   // empty: the current directory
  services::files::HostPath output_folder;  // empty: the current directory
  // With -o and several folders of --all: the folder of -o, below which
  // output_folder (-o followed by the folder of --all) and the folders
  // between are made when missing. None: output_folder must exist.
  std::optional<services::files::HostPath> made_below;
  // A failure known before the conversion starts (a folder that cannot
  // be listed, a NAME.KEY without its NAME.ADD).
  std::optional<CodeError> failure;
};

// A name of a folder of --all that is not converted, and why: one line
// on standard error ("data/A.B.KEY: skipped: ..."), one entry of the report.
struct SkippedName {
  std::string path;    // the folder and the name, exactly as listed
  std::string reason;  // "a billing code holds no period"
};

struct CodeList {
  std::vector<Code> codes;  // in the order of the operands
  // Names in a folder of --all that are not converted, in the order found.
  std::vector<SkippedName> skipped;
  // Of them, the codes --exclude left out, with the folder their exports
  // would go to: what is there of them is no leftover.
  std::vector<Code> excluded;
  // The globs of --exclude, as given, that no billing code of the folders
  // matched (a likely typo), in the order given.
  std::vector<std::string> unused_excludes;
};

// The billing code a host name stands for: its bytes in code page 437,
// upper-cased as the dialogue upper-cases an entry. Or why it is none: it
// is empty, it holds a period, or code page 437 cannot write it.
struct NameAsCode {
  std::optional<std::string> billing_code;
  std::string problem;  // when there is no billing code
};
NameAsCode BillingCodeOfName(std::string_view utf8_name);

// The path below -o that the exports of `folder` of --all go to when
// several folders are given: its names without the empty ones and ".", so
// that "/srv/north", "./north/" and "north" give "srv/north", "north" and
// "north" ("" for "." itself); none when a name is "..", which would lead
// out of -o.
std::optional<std::string> FolderBelowOutput(std::string_view folder);

// The codes of CODE operands. Each is a host folder up to its last "/"
// and a billing code after it, a plain name: never a DOS path or device.
// A usage problem is the message returned instead: an operand that names
// no billing code, or one with a "\", a ":" or a control byte, or a DOS
// device name (NULL, COM1:, any letter case), or a folder without a
// NAME.KEY of its name; two codes that would write one export (also two
// spellings of one code, ./b17 and b17). Reaches the host through Os only
// to look at what an operand names.
std::variant<CodeList, std::string> CodesOfOperands(
    services::files::Os& os, const std::vector<std::string>& operands,
    const std::optional<std::string>& output_dir);

// The codes of --all: every NAME.KEY (any letter case) of each folder with
// its NAME.ADD, in the byte order of the billing codes, folder by folder.
// Each name listed is that one file of its folder: a name the dialogue
// would read as a path or a device (a "\" or a ":" in it) is skipped, as
// a name that makes no billing code is. A name with only one of the two is
// a code that fails ("no address file", "no key index file"); so is a code
// with two names that differ only in letter case (N016.KEY and n016.key:
// neither is converted); a folder that cannot be listed, one failing
// entry. A code that matches a glob of `excludes` (GlobMatches, which
// ignores letter case) is left out, named once in `skipped` and kept in
// `excluded`, and a glob that
// matches no code is named in `unused_excludes` (none when a folder could
// not be listed). With
// `output_dir` and several folders, each folder's exports go below
// `output_dir`: into it followed by the folder as given, without a leading
// "/" or "./" (FolderBelowOutput). A usage problem is the message returned
// instead: a folder with a ".." then, two codes that would write one
// export, or a glob that code page 437 cannot write or that GlobProblem
// refuses.
std::variant<CodeList, std::string> CodesOfFolders(
    services::files::Os& os, const std::vector<std::string>& folders,
    const std::optional<std::string>& output_dir,
    const std::vector<std::string>& excludes = {});

}  // namespace batch
