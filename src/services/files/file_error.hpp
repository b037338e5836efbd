// A failing file service says what it was doing and on which file, as a
// value: the operation travels with the run error, so a caller that wants
// words and statuses of its own (the batch) needs no statement location to
// tell an open from a write. The dialogue sees a RunError as before.
#pragma once

#include <string>

#include "services/errors/run_control.hpp"
#include "services/files/os.hpp"

namespace services::files {

// What a file service was doing when it failed.
enum class FileOperation {
  kOpen,     // finding, judging and opening an existing file
  kRead,     // reading an open file
  kCreate,   // making a new file (an export's temporary, a spool's file)
  kWrite,    // writing a file, or flushing and closing it before a rename
  kSync,     // flushing a folder after a file was renamed into it
  kReplace,  // renaming a complete file over its target
};

class FileError : public services::errors::RunError {
 public:
  FileError(FileOperation operation, services::errors::ErrorNumber number,
            services::errors::StatementLocation at, int host_errno,
            std::string path, std::string reason = {})
      : RunError(number, at, host_errno, std::move(path)),
        operation_(operation),
        reason_(std::move(reason)) {}
  FileOperation operation() const { return operation_; }
  const std::string& path() const { return detail(); }
  // Why, in words, where the errno's own text would not say it (a FIFO
  // where a file should be, a host without /proc) or there is no errno;
  // empty otherwise. The dialogue shows only the number.
  const std::string& reason() const { return reason_; }

 private:
  FileOperation operation_;
  std::string reason_;
};

// Throws FileError with `number`; the dialogue's location `at` where there
// is one.
[[noreturn]] void RaiseFileError(FileOperation operation,
                                 services::errors::ErrorNumber number,
                                 services::errors::StatementLocation at = {},
                                 int host_errno = 0, std::string path = {},
                                 std::string reason = {});

// Throws FileError with the number `host_errno` maps to for `call`, and
// the words for a failure whose errno would mislead (a reopen without
// /proc, ENOSYS).
[[noreturn]] void RaiseHostError(FileOperation operation, OsCall call,
                                 int host_errno, const std::string& path,
                                 services::errors::StatementLocation at = {});

}  // namespace services::files
