// Two ends of an in-memory platform::ByteChannel, for the tests of what
// travels between the window and its helper: what one end writes, the other
// reads, and a read past what was written waits until more comes or the
// writer closes (EPIPE; ERROR_BROKEN_PIPE, as the system's own channels say).
#pragma once

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/helper_channel.h"

#include <cerrno>

namespace test_support {

class MemoryChannel final : public platform::ByteChannel {
 public:
  struct Stream {
    std::mutex mutex;
    std::condition_variable more;
    std::deque<std::byte> bytes;
    bool closed = false;
    void Close() {
      {
        const std::lock_guard lock(mutex);
        closed = true;
      }
      more.notify_all();
    }
  };

  MemoryChannel(std::shared_ptr<Stream> in, std::shared_ptr<Stream> out) : in_(std::move(in)), out_(std::move(out)) {}
  ~MemoryChannel() override { MemoryChannel::Close(); }

  // The two ends of a new channel.
  static std::pair<std::unique_ptr<MemoryChannel>, std::unique_ptr<MemoryChannel>> Pair() {
    auto a = std::make_shared<Stream>(), b = std::make_shared<Stream>();
    return {std::make_unique<MemoryChannel>(a, b), std::make_unique<MemoryChannel>(b, a)};
  }

  platform::Status ReadExactly(std::span<std::byte> into) override {
    std::unique_lock lock(in_->mutex);
    for (std::byte& b : into) {
      in_->more.wait(lock, [&] { return !in_->bytes.empty() || in_->closed; });
      if (in_->bytes.empty()) return Broken();
      b = in_->bytes.front();
      in_->bytes.pop_front();
    }
    return platform::Done{};
  }
  platform::Status WriteAll(std::span<const std::byte> bytes) override {
    {
      const std::lock_guard lock(out_->mutex);
      if (out_->closed) return Broken();
      out_->bytes.insert(out_->bytes.end(), bytes.begin(), bytes.end());
    }
    out_->more.notify_all();
    return platform::Done{};
  }
  void Close() override {
    in_->Close();
    out_->Close();
  }

  static platform::Error Broken() {
#ifdef _WIN32
    return platform::Error{109, "The pipe has been ended."};  // ERROR_BROKEN_PIPE, without <windows.h> here
#else
    return platform::Error{EPIPE, std::strerror(EPIPE)};
#endif
  }

 private:
  std::shared_ptr<Stream> in_, out_;
};

}  // namespace test_support
