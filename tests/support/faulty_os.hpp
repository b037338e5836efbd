// An Os for tests: the real PosixOs underneath, with chosen calls made to
// fail with a chosen errno or to take fewer bytes than asked, actions run
// just before chosen calls, every call counted by kind, and a watcher that
// sees what each call is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "services/files/os.hpp"
#include "services/files/posix_os.hpp"

namespace test_support {

using services::files::OsCall;

// The name of a call kind, for test traces ("open path", "pread", ...).
const char* OsCallName(OsCall call);

// What a call is given, as a watcher sees it before the call is made.
struct CallArguments {
  OsCall kind = OsCall::kOpen;
  // The path a call names (the old name of a rename, the folder of a
  // listing); null for a call on a descriptor.
  const services::files::HostPath* path = nullptr;
  int fd = -1;               // the descriptor a call is made on, or -1
  std::uint64_t offset = 0;  // a positioned read: its first byte
  std::size_t bytes = 0;     // a read: the bytes asked; a write: handed over
};

// Faults count from the moment they are armed: FailCall(2, EIO) fails the
// second call made after it. Safe from several threads (a batch's jobs and
// its report's writer call it at once): calls are counted, and watchers
// and actions run, one at a time; a watcher or action may arm more. A failed
// call does not reach the host (a failed create makes no file), except Close,
// which releases the descriptor and then reports the error, as Linux does.
// Several faults may be armed at once; each fires once. Actions count the same
// way and run before the call is counted against the faults, so an action may
// change the file system under a call that then reaches it (or fails).
class FaultyOs : public services::files::Os {
 public:
  FaultyOs() = default;

  // The nth call from now, of any kind, fails with `error`.
  void FailCall(int nth, int error);
  // The nth call of `kind` from now fails with `error`.
  void FailCall(OsCall kind, int nth, int error);
  // The nth write from now hands only its first `bytes` bytes to the host
  // (0: takes nothing and reports 0).
  void ShortenWrite(int nth, std::size_t bytes);
  // Runs `action` right before the nth call from now, of any kind.
  void BeforeCall(int nth, std::function<void()> action);
  // Runs `action` right before the nth call of `kind` from now.
  void BeforeCall(OsCall kind, int nth, std::function<void()> action);
  // Runs `watcher` before every call from now on, ahead of the actions
  // and faults due; a second watcher replaces the first. Disarm keeps it.
  void WatchCalls(std::function<void(const CallArguments&)> watcher);
  // Drops every armed fault, shortening and action.
  void Disarm();

  // Calls made since construction, faulted ones included.
  int count(OsCall kind) const;
  int total() const { return total_; }
  // The kinds of every call since construction, in order.
  const std::vector<OsCall>& log() const { return log_; }

  services::files::OsResult<int> OpenPath(
      const services::files::HostPath& path) override;
  services::files::OsResult<int> Reopen(
      int path_fd, services::files::Access access) override;
  services::files::OsResult<int> Create(
      const services::files::HostPath& path,
      services::files::Access access) override;
  int Truncate(int fd) override;
  services::files::OsResult<std::size_t> PRead(int fd, std::span<char> into,
                                               std::uint64_t offset) override;
  services::files::OsResult<std::size_t> Write(int fd,
                                               std::string_view bytes) override;
  int Close(int fd) override;
  services::files::OsResult<services::files::FileStatus> Stat(
      const services::files::HostPath& path) override;
  services::files::OsResult<services::files::FileStatus> LStat(
      const services::files::HostPath& path) override;
  services::files::OsResult<services::files::FileStatus> FStat(int fd) override;
  int AccessReadWrite(const services::files::HostPath& path) override;
  services::files::OsResult<std::vector<std::string>> ListDirectory(
      const services::files::HostPath& directory) override;
  int Sync(int fd) override;
  int SyncDirectory(const services::files::HostPath& directory) override;
  int Rename(const services::files::HostPath& from,
             const services::files::HostPath& to,
             services::files::RenameMode mode) override;
  int Remove(const services::files::HostPath& path) override;
  services::files::OsResult<int> CreateOwnerOnly(
      const services::files::HostPath& path) override;
  services::files::OsResult<std::string> RealPath(
      const services::files::HostPath& path) override;
  int LockExclusive(int fd) override;
  int ChangeOwnerAndMode(int fd,
                         const services::files::FileStatus* like) override;
  int CreateFolder(const services::files::HostPath& path) override;
  services::files::OsResult<std::size_t> ReadStream(
      int fd, std::span<char> into, std::chrono::milliseconds wait) override;
  int LockRange(int fd, std::uint64_t offset, std::uint64_t length) override;
  services::files::OsResult<int> CreateNameless(
      const services::files::HostPath& folder) override;
  int Name(int fd, const services::files::HostPath& path) override;
  services::files::OsResult<int> CreateTemporary(
      const services::files::HostPath& folder) override;

 protected:
  services::files::PosixOs& real() { return real_; }

 private:
  // When a fault or an action is due.
  struct Trigger {
    std::optional<OsCall> kind;  // none: counted over every call
    int at_count;                // due when that count reaches this
    bool Due(OsCall call, int of_kind, int overall) const {
      return kind ? (*kind == call && at_count == of_kind)
                  : at_count == overall;
    }
  };
  struct Fault {
    Trigger when;
    int error;
  };
  struct Action {
    Trigger when;
    std::function<void()> run;
  };
  struct Shortening {
    int at_write;
    std::size_t bytes;
  };

  Trigger From(std::optional<OsCall> kind, int nth) const;
  // Shows the call to the watcher, counts it, runs the actions due; the
  // errno of a fault armed for it, or 0.
  int Count(const CallArguments& call);

  services::files::PosixOs real_;
  // Held while a call is counted and what is due for it runs, and while
  // faults, shortenings and actions are armed.
  mutable std::recursive_mutex mutex_;
  std::array<int, services::files::kAllOsCalls.size()> counts_{};
  int total_ = 0;
  std::vector<OsCall> log_;
  std::vector<Fault> faults_;
  std::vector<Action> actions_;
  std::vector<Shortening> shortenings_;
  std::function<void(const CallArguments&)> watcher_;
};

// How many descriptors this process has open now (from /proc/self/fd).
int OpenDescriptorCount();

}  // namespace test_support
