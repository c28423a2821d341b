// Recording fakes of the system's name cache and of the helper that writes
// with administrator rights.
#pragma once

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/elevate.h"
#include "platform/elevation/helper_protocol.h"
#include "platform/file.h"
#include "platform/name_cache.h"
#include "tests/support/memory_channel.h"

namespace test_support {

class RecordingNameCache : public platform::NameCache {
 public:
  platform::Status Flush() override {
    ++flushes;
    return platform::Done{};
  }
  int flushes = 0;
};

// Starts, in place of the helper, a thread that answers each request over
// the channel with what `answer` makes of it, and keeps the requests.
class FakeElevation : public platform::Elevation {
 public:
  using Request = platform::helper::Request;
  using Reply = platform::helper::Reply;

  ~FakeElevation() override {
    for (std::thread& t : helpers_) t.join();  // each ends as the window's end closes
  }
  bool IsAdministrator() const override { return administrator; }
  platform::Elevated<std::unique_ptr<platform::ByteChannel>> StartHelper(std::uintptr_t owner) override {
    owners.push_back(owner);
    if (during) during();
    if (failure) return *failure;
    auto [window, helper] = MemoryChannel::Pair();
    std::shared_ptr<MemoryChannel> ours(std::move(helper));
    channels_.push_back(ours);
    helpers_.emplace_back([this, channel = ours] {
      for (;;) {
        platform::Result<Request> request = platform::helper::ReadRequest(*channel);
        if (!request) return;
        Reply reply;
        {
          const std::lock_guard lock(mutex_);
          requests_.push_back(request.value());
          reply = answer ? answer(request.value()) : Done(request.value());
        }
        if (!platform::helper::SendReply(*channel, reply)) return;
      }
    });
    return std::unique_ptr<platform::ByteChannel>(std::move(window));
  }

  // A request carried out: for a write, written and read back as written.
  static Reply Done(const Request& request) {
    Reply reply;
    if (request.kind == Request::Kind::Write) {
      reply.written = platform::WrittenOf(request.bytes);
      reply.holds = true;
      reply.back.stamp = {request.file.volume, request.file.number, request.bytes.size()};
      reply.back.fingerprint = reply.written.fingerprint;
    }
    return reply;
  }
  // Every helper ends, as a helper killed would: its channel closes.
  void EndHelpers() {
    for (const std::shared_ptr<MemoryChannel>& c : channels_) c->Close();
  }
  std::vector<Request> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

  bool administrator = false;
  std::optional<platform::ElevationFailure> failure;  // nothing: the helper starts
  std::function<void()> during;  // what the wait holds, on the thread it runs on
  // What the helper answers, on its thread; nothing: Done().
  std::function<Reply(const Request&)> answer;
  std::vector<std::uintptr_t> owners;

 private:
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::vector<std::shared_ptr<MemoryChannel>> channels_;
  std::vector<std::thread> helpers_;
};

}  // namespace test_support
