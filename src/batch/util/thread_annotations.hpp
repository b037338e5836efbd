// Lock contracts the compiler checks: clang's thread-safety attributes
// (-Wthread-safety) on a mutex of the batch's own, so that a member read
// without the lock that guards it does not compile. Other compilers see
// plain code: the macros expand to nothing.
#pragma once

#include <mutex>

#if defined(__clang__)
#define ADDREXPORT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ADDREXPORT_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ADDREXPORT_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ADDREXPORT_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ADDREXPORT_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) \
  ADDREXPORT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ADDREXPORT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) \
  ADDREXPORT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) \
  ADDREXPORT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) \
  ADDREXPORT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

namespace batch {

// A std::mutex the analysis knows as a lock. lock() and unlock() also let
// std::condition_variable_any wait on it.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) {
    mutex_.lock();
  }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace batch
