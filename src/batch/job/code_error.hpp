// Why a code of a batch failed, as data: what failed (the kind), on which
// file, with which errno and error number. One table gives each kind the
// words of its message and its exit status. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "services/errors/error_number.hpp"
#include "services/files/file_error.hpp"
#include "services/files/os.hpp"
#include "services/files/output_target.hpp"

namespace batch {

// What failed. Each kind has one row of the table: the words that
// begin its message and the exit status (sysexits.h) it stands for, the
// same for an export, the report and the manifest.
enum class ErrorKind {
  kOpen,            // an input could not be opened
  kList,            // a folder of --all could not be listed
  kNoAddressFile,   // NAME.KEY without its NAME.ADD
  kNoKeyIndexFile,  // NAME.ADD without its NAME.KEY
  kCaseTwins,       // two names of the code differ only in letter case
  kRead,            // an input, or a spool, could not be read
  kCreate,          // an output's temporary file could not be made
  kExists,          // an output exists and --force was not given
  kWrite,           // an output could not be written or flushed
  kReplace,         // a complete output could not be renamed into place
  kSync,            // an output is in place, but its folder's flush failed
  kSameFile,        // an output is an input, or another output
  kNotAFile,        // an output's target is a folder, block device, socket
                    // (the database's: any node, a file another program
                    // holds, or beside which SQLite left its own)
  kReadOnly,        // an output's target is read-only: never replaced
  kStrict,          // --strict: records were left out
  kNoMemory,        // the host had no memory left
  kInternal,        // a failure of the program itself
};

struct ErrorKindRow {
  ErrorKind kind;
  std::string_view verb;  // the message's words before the file
  int status;             // the exit status
  bool file_first;        // the file goes before the words ("X exists; ...")
};

// The kind's row.
const ErrorKindRow& RowOf(ErrorKind kind);

// The first error of a code, as data.
struct CodeError {
  explicit CodeError(
      ErrorKind kind_of_error, std::string file_concerned = {},
      std::string words = {},
      std::optional<services::errors::ErrorNumber> mapped = std::nullopt)
      : kind(kind_of_error),
        file(std::move(file_concerned)),
        number(mapped),
        text(std::move(words)) {}

  ErrorKind kind;
  std::string file;  // the host path it concerns, or empty
  // The run-time error number the failure maps to, as the dialogue would
  // report it; none for the batch's own rules.
  std::optional<services::errors::ErrorNumber> number;
  std::string text;  // the host's words for the errno, or the rule's

  // "cannot read B17.ADD: Input/output error (error 72)": the kind's words,
  // the file, the text and the number, each where there is one.
  std::string message() const;
  int status() const { return RowOf(kind).status; }
};

// A failed host call as an error of `kind`: the errno's text and the
// number `call` failing with it maps to.
CodeError HostCallError(ErrorKind kind, std::string file, int host_errno,
                        services::files::OsCall call);

// The kind of a file service's failure.
ErrorKind KindOf(services::files::FileOperation operation);

// A file service's failure as an error of its kind.
CodeError ErrorOf(const services::files::FileError& error);

// The error a refused output target stands for, `named` as messages name
// it: one that cannot be looked at, a read-only file, or no file.
CodeError TargetRefusal(const services::files::OutputTarget& target,
                        const std::string& named);

// The host's text for `host_errno` ("No such file or directory"), the C
// library's own English text whatever the locale.
std::string HostErrorText(int host_errno);

}  // namespace batch
