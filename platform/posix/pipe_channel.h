// A platform::ByteChannel over a pair of descriptors: one read, one written
// (the helper's stdin and stdout; the pipes to and from pkexec in the window).
#pragma once

#include <memory>

#include "platform/helper_channel.h"
#include "platform/posix/posix_util.h"

namespace platform::posix {

class PipeChannel : public ByteChannel {
 public:
  PipeChannel(Fd in, Fd out) : in_(std::move(in)), out_(std::move(out)) {}
  ~PipeChannel() override { PipeChannel::Close(); }
  // A read that meets the end of the stream is EPIPE. A write to a reader
  // that has gone is EPIPE too, never the end of this process (SIGPIPE is
  // held for the call).
  Status ReadExactly(std::span<std::byte> into) override;
  Status WriteAll(std::span<const std::byte> bytes) override;
  void Close() override;
  int in() const { return in_.get(); }

 private:
  Fd in_, out_;
};

}  // namespace platform::posix
