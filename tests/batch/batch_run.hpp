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
#include "support/faulty_os.hpp"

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

// A run whose nth host call fails with `error`: what it printed, which
// call that was, and how many more descriptors are open after it than
// before.
struct FaultedRun {
  Printed printed;
  services::files::OsCall failed = services::files::OsCall::kOpen;
  int descriptors_kept = 0;
};

inline FaultedRun RunBatchFailing(const std::vector<std::string>& words,
                                  int nth, int error) {
  const int fds = test_support::OpenDescriptorCount();
  test_support::FaultyOs os;
  os.FailCall(nth, error);
  FaultedRun run;
  run.printed = RunBatchOf(os, words);
  run.failed = os.log()[static_cast<std::size_t>(nth - 1)];
  run.descriptors_kept = test_support::OpenDescriptorCount() - fds;
  return run;
}

}  // namespace batch
