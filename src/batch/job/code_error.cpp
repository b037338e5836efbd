// The table of error kinds, and messages made from an error's parts.
#include "batch/job/code_error.hpp"

#include <sysexits.h>

#include <cerrno>
#include <cstring>

#include "services/files/error_mapping.hpp"

namespace batch {
namespace {

// Describes a batch failure as data and renders it as one message line. Failed host calls, file
// service failures and refused output targets are each turned into a CodeError holding a kind, a
// file, the host's words and perhaps a number; its message and exit status are then looked up here
// by kind. The lookup is by position, so the rows must keep the enum's order.
constexpr ErrorKindRow kRows[] = {
    // kind                        words                   status     file first
    {ErrorKind::kOpen, "cannot open", EX_NOINPUT, false},
    {ErrorKind::kList, "cannot list the folder", EX_NOINPUT, false},
    {ErrorKind::kNoAddressFile, "no address file beside", EX_NOINPUT, false},
    {ErrorKind::kNoKeyIndexFile, "no key index file beside", EX_NOINPUT, false},
    {ErrorKind::kCaseTwins, "differ only in letter case; neither converted",
     EX_DATAERR, true},
    {ErrorKind::kRead, "cannot read", EX_IOERR, false},
    {ErrorKind::kCreate, "cannot create", EX_CANTCREAT, false},
    {ErrorKind::kExists, "exists; --force replaces it", EX_CANTCREAT, true},
    {ErrorKind::kWrite, "cannot write", EX_IOERR, false},
    {ErrorKind::kReplace, "cannot replace", EX_CANTCREAT, false},
    {ErrorKind::kSync, "cannot sync", EX_IOERR, false},
    {ErrorKind::kSameFile, "cannot write", EX_USAGE, false},
    {ErrorKind::kNotAFile, "cannot write", EX_CANTCREAT, false},
    {ErrorKind::kReadOnly, "cannot replace", EX_CANTCREAT, false},
    {ErrorKind::kStrict, "--strict", EX_DATAERR, false},
    {ErrorKind::kNoMemory, "out of memory", EX_SOFTWARE, false},
    {ErrorKind::kInternal, "internal error", EX_SOFTWARE, false},
};

// Row i is the kind numbered i, and every kind has its row.
constexpr bool InEnumOrder() {
  std::size_t i = 0;
  for (const ErrorKindRow& row : kRows) {
    // The index advances after each comparison, so once the loop ends it holds the number of rows.
    if (static_cast<std::size_t>(row.kind) != i++) return false;
  }
  // Catches rows missing at the end: kInternal is 16, so 17 rows are required. This relies on
  // kInternal staying the last enumerator; a kind added after it without a row would pass
  // unnoticed.
  return i == static_cast<std::size_t>(ErrorKind::kInternal) + 1;
}
static_assert(InEnumOrder());

}  // namespace

const ErrorKindRow& RowOf(ErrorKind kind) {
  // No bounds check: the assertion above is what makes each declared kind a valid index.
  return kRows[static_cast<std::size_t>(kind)];
}

std::string CodeError::message() const {
  const ErrorKindRow& row = RowOf(kind);
  std::string words;
  // For kExists and the file B17.csv this gives "B17.csv exists; --force replaces it".
  if (row.file_first) {
    words = file + " " + std::string(row.verb);
  } else {
    words = row.verb;
    if (!file.empty()) words += " " + file;
  }
  if (!text.empty()) words += ": " + text;
  if (number) {
    words +=
        " (error " + std::to_string(services::errors::ToInt(*number)) + ")";
  }
  return words;
}

std::string HostErrorText(int host_errno) {
  // The description alone, in English whatever the locale, and safe from
  // any thread (strerror may share one buffer).
  if (const char* text = strerrordesc_np(host_errno)) return text;
  // strerrordesc_np returns null for an errno it doesn't know, so 9999 becomes "error 9999".
  return "error " + std::to_string(host_errno);
}

CodeError HostCallError(ErrorKind kind, std::string file, int host_errno,
                        services::files::OsCall call) {
  return CodeError(kind, std::move(file), HostErrorText(host_errno),
                   services::files::ErrorFromErrno(host_errno, call));
}

ErrorKind KindOf(services::files::FileOperation operation) {
  using services::files::FileOperation;
  switch (operation) {
    case FileOperation::kOpen:
      return ErrorKind::kOpen;
    case FileOperation::kRead:
      return ErrorKind::kRead;
    case FileOperation::kCreate:
      return ErrorKind::kCreate;
    case FileOperation::kWrite:
      return ErrorKind::kWrite;
    case FileOperation::kSync:
      return ErrorKind::kSync;
    case FileOperation::kReplace:
      return ErrorKind::kReplace;
  }
  // Reached only by a value outside the cases; without a default label, the compiler can warn when
  // a new operation is left out.
  return ErrorKind::kInternal;
}

CodeError ErrorOf(const services::files::FileError& error) {
  std::string text = error.reason();
  // The error's own reason wins and the errno only fills a gap. With neither, the text stays empty
  // and the message drops its colon.
  if (text.empty() && error.host_errno() != 0) {
    text = HostErrorText(error.host_errno());
  }
  return CodeError(KindOf(error.operation()), error.path(), std::move(text),
                   error.number());
}

CodeError TargetRefusal(const services::files::OutputTarget& target,
                        const std::string& named) {
  // No refusal words means the target could not be examined. This must be tested first: an EACCES
  // from that lookup would otherwise be reported as a read-only file.
  if (target.refusal.empty()) {
    return HostCallError(ErrorKind::kCreate, named, target.refusal_errno,
                         services::files::OsCall::kStat);
  }
  // With refusal words present, EACCES marks the read-only case. Neither refusal from here on
  // carries a number, so their messages end without "(error ...)".
  if (target.refusal_errno == EACCES) {
    return CodeError(ErrorKind::kReadOnly, named,
                     "it " + target.refusal +
                         ", and is never replaced, --force or not; make it "
                         "writable (chmod u+w) to have it replaced");
  }
  return CodeError(ErrorKind::kNotAFile, named,
                   "it " + target.refusal +
                       "; an output goes to a file, a character device or a "
                       "FIFO");
}

}  // namespace batch
