// Bytes handed on to a few takers, each on a thread of its own, so that
// the thread that hands them over goes on while they are written and
// hashed: Append copies the bytes into one of a few pieces and returns,
// waiting only while every piece is still being taken; or the caller
// writes them into the piece itself, lent by Room and given back by
// Filled, which saves the copy. Each taker gets
// every piece, in order; a piece is filled again once every taker is done
// with it. Memory: kPieces pieces of kPieceBytes.
//
// Wake-ups are few, for on a machine whose processors are all busy a
// thread woken waits for one: the caller, once it found every piece
// taken, sleeps until half of them are free again, not one; and each side
// is woken only when the other has something for it and it sleeps.
#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "batch/util/thread_annotations.hpp"

namespace batch {

class BytesBehind {
 public:
  static constexpr std::size_t kPieceBytes = 128 * 1024;
  static constexpr std::size_t kPieces = 32;
  // How many pieces must be free again before a caller that found none
  // goes on.
  static constexpr std::size_t kRefill = kPieces / 2;
  using Taker = std::function<void(std::string_view)>;

  explicit BytesBehind(std::vector<Taker> takers)
      : takers_(std::move(takers)), taken_(takers_.size(), 0) {
    // Every piece made whole at once, so that the memory they take does
    // not depend on how many bytes pass.
    for (Piece& piece : pieces_) {
      piece.bytes = std::make_unique<char[]>(kPieceBytes);
    }
    for (std::size_t t = 0; t < takers_.size(); ++t) {
      threads_.emplace_back([this, t] { Run(t); });
    }
  }
  // Lets the takers end without what they have not taken yet. Never throws.
  ~BytesBehind() {
    {
      const MutexLock lock(mutex_);
      abandoned_ = true;
    }
    handed_.notify_all();
    Join();
  }
  BytesBehind(const BytesBehind&) = delete;
  BytesBehind& operator=(const BytesBehind&) = delete;

  // From one thread at a time. Raises what a taker raised before.
  void Append(std::string_view bytes) EXCLUDES(mutex_) {
    RaiseFailure();
    while (!bytes.empty()) {
      const std::span<char> room = Lend();
      const std::size_t part = std::min(room.size(), bytes.size());
      std::copy_n(bytes.data(), part, room.data());
      Filled(part);
      bytes.remove_prefix(part);
    }
  }

  // The rest of the piece being filled, never empty, lent to the caller
  // to write the next bytes into; waits as Append does. From the thread
  // that appends. Raises what a taker raised before.
  std::span<char> Room() EXCLUDES(mutex_) {
    RaiseFailure();
    return Lend();
  }

  // The first `size` bytes of the last Room now hold the next bytes.
  void Filled(std::size_t size) EXCLUDES(mutex_) {
    Piece& piece = pieces_[next_ % kPieces];
    piece.size += size;
    if (piece.size == kPieceBytes) HandOver();
  }

  // Waits until every taker has taken every byte, and ends them; raises
  // what a taker raised, if anything did.
  void Finish() EXCLUDES(mutex_) {
    if (filling_ && pieces_[next_ % kPieces].size > 0) HandOver();
    {
      const MutexLock lock(mutex_);
      ending_ = true;
    }
    handed_.notify_all();
    Join();
    RaiseFailure();
  }

 private:
  struct Piece {
    std::unique_ptr<char[]> bytes;  // kPieceBytes
    std::size_t size = 0;
  };

  // The rest of the piece being filled.
  std::span<char> Lend() EXCLUDES(mutex_) {
    Piece& piece = Filling();
    return std::span<char>(piece.bytes.get() + piece.size,
                           kPieceBytes - piece.size);
  }

  // The piece being filled, once every taker is done with what it held.
  Piece& Filling() EXCLUDES(mutex_) {
    if (!filling_) {
      // The wait takes the Mutex itself, so that the analysis sees it held
      // throughout.
      const MutexLock lock(mutex_);
      if (made_ - SlowestLocked() >= kPieces) {
        filler_waits_ = true;
        free_.wait(mutex_, [this]() REQUIRES(mutex_) {
          return made_ - SlowestLocked() <= kPieces - kRefill;
        });
        filler_waits_ = false;
      }
      filling_ = true;
      pieces_[next_ % kPieces].size = 0;
    }
    return pieces_[next_ % kPieces];
  }

  void HandOver() EXCLUDES(mutex_) {
    bool wake = false;
    {
      const MutexLock lock(mutex_);
      made_ = ++next_;
      wake = takers_waiting_ > 0;
    }
    filling_ = false;
    if (wake) handed_.notify_all();
  }

  std::uint64_t SlowestLocked() const REQUIRES(mutex_) {
    std::uint64_t slowest = made_;
    for (const std::uint64_t taken : taken_) slowest = std::min(slowest, taken);
    return slowest;
  }

  // Taker t: every piece handed over, in order, until the caller
  // finishes or abandons the bytes. After a failure the pieces are only
  // passed over, so that the caller never waits for them.
  void Run(std::size_t t) EXCLUDES(mutex_) {
    for (;;) {
      const Piece* piece = nullptr;
      bool failed = false;
      {
        const MutexLock lock(mutex_);
        const auto ready = [&]() REQUIRES(mutex_) {
          if (abandoned_) return true;
          if (taken_[t] < made_) {
            piece = &pieces_[taken_[t] % kPieces];
            failed = failure_ != nullptr;
            return true;
          }
          return ending_;
        };
        if (!ready()) {
          ++takers_waiting_;
          handed_.wait(mutex_, ready);
          --takers_waiting_;
        }
      }
      if (piece == nullptr) return;
      std::exception_ptr failure;
      if (!failed) {
        try {
          takers_[t](std::string_view(piece->bytes.get(), piece->size));
        } catch (...) {
          failure = std::current_exception();
        }
      }
      bool wake = false;
      {
        const MutexLock lock(mutex_);
        if (failure && !failure_) failure_ = failure;
        ++taken_[t];
        wake = filler_waits_ && made_ - SlowestLocked() <= kPieces - kRefill;
      }
      if (wake) free_.notify_one();
    }
  }

  void Join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  void RaiseFailure() EXCLUDES(mutex_) {
    std::exception_ptr failure;
    {
      const MutexLock lock(mutex_);
      failure = failure_;
    }
    if (failure) std::rethrow_exception(failure);
  }

  const std::vector<Taker> takers_;
  // Piece i lies at pieces_[i % kPieces]: written by the caller while it
  // fills it (i == next_), read by the takers once handed over (i <
  // made_), and filled again only once every taker has taken it.
  std::array<Piece, kPieces> pieces_;
  // The caller's own: the piece it fills, and whether it has claimed it.
  std::uint64_t next_ = 0;
  bool filling_ = false;
  Mutex mutex_;
  std::condition_variable_any handed_;  // a piece handed over, or the end
  std::condition_variable_any free_;    // kRefill pieces free again
  std::uint64_t made_ GUARDED_BY(mutex_) = 0;            // pieces handed over
  std::vector<std::uint64_t> taken_ GUARDED_BY(mutex_);  // by each taker
  bool filler_waits_ GUARDED_BY(mutex_) = false;
  std::size_t takers_waiting_ GUARDED_BY(mutex_) = 0;
  bool ending_ GUARDED_BY(mutex_) = false;
  bool abandoned_ GUARDED_BY(mutex_) = false;
  std::exception_ptr failure_ GUARDED_BY(mutex_);
  std::vector<std::thread> threads_;
};

}  // namespace batch
