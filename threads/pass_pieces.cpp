#include "threads/pass_pieces.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "threads/beside.h"

namespace platform {

namespace {

// What the producer handed on: a piece, or a size where `size` is set.
struct Made {
  std::optional<std::size_t> size;
  std::string piece;
};

// The pieces on their way from the producer's thread to the taker's: a few
// at most, the producer waiting meanwhile, with the buffers of those taken
// kept for the next. Once the taker has stopped, what comes is dropped.
class Pieces {
 public:
  void Put(std::string_view piece) {
    std::string buffer;
    {
      std::unique_lock<std::mutex> lock(m_);
      changed_.wait(lock, [&] { return waiting_.size() < kWaiting || dropping_; });
      if (dropping_) return;
      if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    buffer.assign(piece);  // outside the lock: the taker goes on meanwhile
    Push(Made{std::nullopt, std::move(buffer)});
  }
  void PutSize(std::size_t bytes) { Push(Made{bytes, {}}); }
  // No more is to come.
  void End() {
    const std::lock_guard<std::mutex> lock(m_);
    ended_ = true;
    changed_.notify_all();
  }
  // The next that came, waiting for it; nothing once all has come.
  std::optional<Made> Next() {
    std::unique_lock<std::mutex> lock(m_);
    changed_.wait(lock, [&] { return !waiting_.empty() || ended_; });
    if (waiting_.empty()) return std::nullopt;
    Made made = std::move(waiting_.front());
    waiting_.pop_front();
    changed_.notify_all();
    return made;
  }
  void Spare(std::string buffer) {
    const std::lock_guard<std::mutex> lock(m_);
    spare_.push_back(std::move(buffer));
  }
  void Drop() {
    const std::lock_guard<std::mutex> lock(m_);
    dropping_ = true;
    changed_.notify_all();
  }

 private:
  static constexpr std::size_t kWaiting = 4;  // pieces, of about a megabyte each

  void Push(Made made) {
    const std::lock_guard<std::mutex> lock(m_);
    if (dropping_) return;
    waiting_.push_back(std::move(made));
    changed_.notify_all();
  }

  std::mutex m_;
  std::condition_variable changed_;
  std::deque<Made> waiting_;
  std::vector<std::string> spare_;
  bool ended_ = false, dropping_ = false;
};

}  // namespace

void PassPieces(const std::function<void(const Take&, const ExpectBytes&)>& produce, const ExpectBytes& expect,
                const Take& take, const std::function<void()>& after, const std::function<void()>& taken) {
  Pieces pieces;
  std::exception_ptr failedProducing, failedAfter, failedTaking;
  const Take put = [&](std::string_view piece) { pieces.Put(piece); };
  const ExpectBytes sized = [&](std::size_t bytes) { pieces.PutSize(bytes); };
  Aside producer([&] {
    try {
      produce(put, sized);
    } catch (...) {
      failedProducing = std::current_exception();
    }
    const bool failed = failedProducing != nullptr;
    pieces.End();
    if (!after || failed) return;
    try {
      after();
    } catch (...) {
      failedAfter = std::current_exception();
    }
  });
  if (!producer.Started()) {
    // No thread to be had: all on this one.
    produce(take, expect);
    if (taken) taken();
    if (after) after();
    return;
  }
  while (std::optional<Made> made = pieces.Next()) {
    if (!failedTaking) {
      try {
        if (made->size)
          expect(*made->size);
        else
          take(made->piece);
      } catch (...) {
        failedTaking = std::current_exception();
        pieces.Drop();
      }
    }
    if (!made->size) pieces.Spare(std::move(made->piece));
  }
  // Set before the end was told, which Next saw.
  const bool producingFailed = failedProducing != nullptr;
  if (taken && !producingFailed && !failedTaking) {
    try {
      taken();
    } catch (...) {
      failedTaking = std::current_exception();
    }
  }
  (void)producer.Join();  // the producer keeps what it and `after` threw
  if (failedProducing) std::rethrow_exception(failedProducing);
  if (failedAfter) std::rethrow_exception(failedAfter);
  if (failedTaking) std::rethrow_exception(failedTaking);
}

}  // namespace platform
