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

// ---- The helper's start ----

// Whether this program was started to be the helper rather than the window.
// Windows: the two are one program, and the helper's command line's first
// argument is "--helper". POSIX: never; the helper is a program of its own,
// quelbrin-helper.
bool AsksForHelper();

// The helper's end of the channel to the window that started it, taken once,
// first thing after its start-up. Windows: the named pipe that its command
// line names (--helper <pipe> <the window's pid>), connected to and checked
// (platform/win32/helper_pipe.h says what is refused). POSIX: the pair of
// pipes that pkexec hands on as its stdin and stdout, moved off the standard
// descriptors: stdin then reads /dev/null and stdout goes to stderr, so that
// nothing written to stdout reaches the window; its command line is not read.
Result<std::unique_ptr<ByteChannel>> ConnectToWindow();

}  // namespace platform
