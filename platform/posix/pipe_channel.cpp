#include "platform/posix/pipe_channel.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace platform::posix {

Status PipeChannel::ReadExactly(std::span<std::byte> into) {
  if (!in_.ok()) return SystemError(EBADF);
  while (!into.empty()) {
    const ssize_t n = ::read(in_.get(), into.data(), into.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    if (n == 0) return SystemError(EPIPE);
    into = into.subspan(static_cast<std::size_t>(n));
  }
  return Done{};
}

Status PipeChannel::WriteAll(std::span<const std::byte> bytes) {
  if (!out_.ok()) return SystemError(EBADF);
  sigset_t pipe, old, pending;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE);
  int failed = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(out_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = errno;
      break;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  // The SIGPIPE that this write raised goes with it.
  if (failed == EPIPE && !pendingBefore) {
    const timespec zero{};
    while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (failed != 0) return SystemError(failed);
  return Done{};
}

void PipeChannel::Close() {
  in_.Reset();
  out_.Reset();
}

}  // namespace platform::posix

namespace platform {

bool AsksForHelper() { return false; }

Result<std::unique_ptr<ByteChannel>> ConnectToWindow() {
  posix::Fd in(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!in.ok()) return posix::LastError();
  posix::Fd out(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!out.ok()) return posix::LastError();
  const posix::Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null.ok() || ::dup2(null.get(), STDIN_FILENO) < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
    return posix::LastError();
  return std::unique_ptr<ByteChannel>(std::make_unique<posix::PipeChannel>(std::move(in), std::move(out)));
}

}  // namespace platform
