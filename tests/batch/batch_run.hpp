// Runs addrexport-batch's whole batch in this process through its one
// entry, from the words of a command line, with its standard output and
// standard error captured.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "batch/run/batch.hpp"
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

// `stop_signal` as Streams::stop_signal: the stop signal that has arrived.
inline Printed RunBatchOf(
    services::files::Os& os, std::vector<std::string> words,
    std::function<int()> stop_signal = [] { return 0; }) {
  words.insert(words.begin(), "addrexport-batch");
  Capture out, err;
  Streams streams;
  streams.out = out.stream();
  streams.err = err.stream();
  streams.stop_signal = std::move(stop_signal);
  Printed printed;
  printed.status = Main(words, os, streams);
  printed.out = out.Text();
  printed.err = err.Text();
  return printed;
}

inline Printed RunBatchOf(std::vector<std::string> words) {
  services::files::PosixOs os;
  return RunBatchOf(os, std::move(words));
}

}  // namespace batch
