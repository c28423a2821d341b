// The channel between the window, which always runs as the user who started
// it, and the windowless helper that writes the system's hosts file with
// administrator rights: a stream of bytes each way that only the two ends
// can reach. On Linux it is the pair of pipes that pkexec hands on to the
// helper (its stdin and stdout); on Windows a named pipe with a random name,
// one instance, open to the user, the administrators and SYSTEM only, whose
// other end is checked once connected (platform/win32/helper_pipe.h).
//
// The channel knows nothing of what travels over it: the requests and the
// replies, their frames and their size cap, are the protocol's.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "platform/result.h"

namespace platform {

class ByteChannel {
 public:
  virtual ~ByteChannel() = default;
  // Reads exactly into.size() bytes, waiting as long as it takes. The other
  // end closing before the last of them has come is an error (EPIPE on
  // POSIX, ERROR_BROKEN_PIPE on Windows), whatever part of them came.
  virtual Status ReadExactly(std::span<std::byte> into) = 0;
  // Writes all of `bytes`, or fails with the system's reason.
  virtual Status WriteAll(std::span<const std::byte> bytes) = 0;
  // Closes this end: the other end's next read sees the end of the stream.
  // Further calls fail. Called by the destructor too.
  virtual void Close() = 0;
};

}  // namespace platform
