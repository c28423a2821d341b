#include "threads/pass_pieces.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace {

// What the producer handed on: a piece, or a size where `size` is set.
struct Made {
  std::optional<std::size_t> size;
  std::string piece;
};

constexpr std::size_t kWaiting = 4;  // pieces, of about a megabyte each

}  // namespace

void PassPieces(const std::function<void(const Take&, const ExpectBytes&)>& produce, const ExpectBytes& expect,
                const Take& take, const std::function<void()>& after, const std::function<void()>& taken) {
  std::mutex m;
  std::condition_variable changed;
  std::deque<Made> waiting;
  std::vector<std::string> spare;  // the buffers of pieces taken, for the next
  bool ended = false, dropping = false;
  std::exception_ptr failedProducing, failedAfter, failedTaking;

  const Take put = [&](std::string_view piece) {
    std::string buffer;
    {
      std::unique_lock<std::mutex> lock(m);
      changed.wait(lock, [&] { return waiting.size() < kWaiting || dropping; });
      if (dropping) return;
      if (!spare.empty()) {
        buffer = std::move(spare.back());
        spare.pop_back();
      }
    }
    buffer.assign(piece);  // outside the lock: the taker goes on meanwhile
    const std::lock_guard<std::mutex> lock(m);
    waiting.push_back(Made{std::nullopt, std::move(buffer)});
    changed.notify_all();
  };
  const ExpectBytes sized = [&](std::size_t bytes) {
    const std::lock_guard<std::mutex> lock(m);
    if (dropping) return;
    waiting.push_back(Made{bytes, {}});
    changed.notify_all();
  };
  const auto producer = [&] {
    try {
      produce(put, sized);
    } catch (...) {
      failedProducing = std::current_exception();
    }
    const bool failed = failedProducing != nullptr;
    {
      const std::lock_guard<std::mutex> lock(m);
      ended = true;
      changed.notify_all();
    }
    if (!after || failed) return;
    try {
      after();
    } catch (...) {
      failedAfter = std::current_exception();
    }
  };

  std::optional<std::thread> worker;
  try {
    worker.emplace(producer);
  } catch (const std::system_error&) {
    // No thread to be had: all on this one.
    produce(take, expect);
    if (taken) taken();
    if (after) after();
    return;
  }
  bool producingFailed = false;
  for (;;) {
    Made made;
    {
      std::unique_lock<std::mutex> lock(m);
      changed.wait(lock, [&] { return !waiting.empty() || ended; });
      if (waiting.empty()) {
        producingFailed = failedProducing != nullptr;  // set before `ended`
        break;
      }
      made = std::move(waiting.front());
      waiting.pop_front();
      changed.notify_all();
    }
    if (!failedTaking) {
      try {
        if (made.size)
          expect(*made.size);
        else
          take(made.piece);
      } catch (...) {
        failedTaking = std::current_exception();
        const std::lock_guard<std::mutex> lock(m);
        dropping = true;
        changed.notify_all();
      }
    }
    if (!made.size) {
      const std::lock_guard<std::mutex> lock(m);
      spare.push_back(std::move(made.piece));
    }
  }
  if (taken && !producingFailed && !failedTaking) {
    try {
      taken();
    } catch (...) {
      failedTaking = std::current_exception();
    }
  }
  worker->join();
  if (failedProducing) std::rethrow_exception(failedProducing);
  if (failedAfter) std::rethrow_exception(failedAfter);
  if (failedTaking) std::rethrow_exception(failedTaking);
}

}  // namespace platform
