// Large buffers: the block made ready for the next allocation of its size,
// and the allocation through operator new that takes it. The system's own
// part (large pages) is in posix/memory.cpp and win32/memory.cpp.
#include "platform/memory.h"

#include "threads/in_parts.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kLarge = std::size_t(2) << 20;
constexpr std::size_t kPage = 4096;
constexpr unsigned kMostThreads = 8;

// The block made ready, and its size, which operator new looks at first
// without the lock: 0 while there is none.
std::mutex readyLock;
void* ready = nullptr;
std::atomic<std::size_t> readyBytes{0};

// Writes a zero to each page of [data, data + bytes), on several threads at
// once, each over a run of whole large pages of its own: the system then
// finds the pages side by side.
void TouchPages(char* data, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const auto touch = [](std::uintptr_t from, std::uintptr_t to) {
    for (std::uintptr_t at = from & ~(kPage - 1); at < to; at += kPage)
      *reinterpret_cast<volatile char*>(std::max(at, from)) = 0;
  };
  const std::uintptr_t end = start + bytes;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
  const std::uintptr_t share = (bytes / threads + kLarge - 1) & ~(kLarge - 1);
  std::vector<std::uintptr_t> cuts{start};
  for (std::uintptr_t to; (to = ((cuts.back() + share) & ~(kLarge - 1))) < end && to > cuts.back();) cuts.push_back(to);
  cuts.push_back(end);
  InParts(cuts.size() - 1, [&](std::size_t k) { touch(cuts[k], cuts[k + 1]); });
}

void* TakeReady(std::size_t bytes) {
  if (bytes < 2 * kLarge || readyBytes.load(std::memory_order_relaxed) != bytes) return nullptr;
  const std::lock_guard<std::mutex> lock(readyLock);
  if (readyBytes.load() != bytes) return nullptr;
  readyBytes.store(0);
  return std::exchange(ready, nullptr);
}

}  // namespace

void ReadyBlock(std::size_t bytes) {
  DropReadyBlock();
  if (bytes < 2 * kLarge) return;
  void* block = std::malloc(bytes);
  if (!block) return;  // then the allocation itself fails or finds room
  PreferLargePages(block, bytes);
  TouchPages(static_cast<char*>(block), bytes);
  const std::lock_guard<std::mutex> lock(readyLock);
  ready = block;
  readyBytes.store(bytes);
}

void DropReadyBlock() {
  void* block = nullptr;
  {
    const std::lock_guard<std::mutex> lock(readyLock);
    block = ready;
    ready = nullptr;
    readyBytes.store(0);
  }
  std::free(block);
}

}  // namespace platform

// Every allocation through operator new, the libraries' among them (the
// hosts box's own buffer, which the program does not allocate itself and
// which is filled whole at every start): the block made ready where it is
// of the size asked for, and large pages asked for where the system has
// them.
void* operator new(std::size_t bytes) {
  if (void* block = platform::TakeReady(bytes)) return block;
  void* p = std::malloc(bytes > 0 ? bytes : 1);
  if (!p) throw std::bad_alloc();
  platform::PreferLargePages(p, bytes);
  return p;
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
