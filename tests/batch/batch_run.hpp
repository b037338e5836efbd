// Runs addrexport-batch's whole batch in this process, from the words of a
// command line, with its standard output and standard error captured.
#pragma once

#include <sysexits.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "batch/batch.hpp"
#include "batch/codes.hpp"
#include "batch/options.hpp"
#include "services/files/posix_os.hpp"

namespace batch {

struct Printed {
  int status = 0;
  std::string out;
  std::string err;
};

// Captures what a stream receives in a string.
class Capture {
 public:
  Capture() : stream_(open_memstream(&data_, &size_)) {}
  ~Capture() {
    std::fclose(stream_);
    std::free(data_);
  }
  std::FILE* stream() { return stream_; }
  std::string Text() {
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

inline Printed RunBatchOf(services::files::Os& os,
                          std::vector<std::string> words) {
  words.insert(words.begin(), "addrexport-batch");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  const Command command =
      ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  const Options& options = std::get<Options>(command);
  const auto codes =
      options.all ? CodesOfFolders(os, options.operands, options.output_dir)
                  : CodesOfOperands(options.operands, options.output_dir);
  Printed printed;
  if (codes.index() == 1) {
    printed.status = EX_USAGE;
    printed.err = std::get<1>(codes);
    return printed;
  }
  Capture out, err;
  BatchIo io;
  io.out = out.stream();
  io.err = err.stream();
  printed.status = RunBatch(options, std::get<0>(codes), os, io);
  printed.out = out.Text();
  printed.err = err.Text();
  return printed;
}

inline Printed RunBatchOf(std::vector<std::string> words) {
  services::files::PosixOs os;
  return RunBatchOf(os, std::move(words));
}

}  // namespace batch
