// Helpers shared by the POSIX implementation: errors, paths, descriptors.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/result.h"
#include "text/utf8.h"

namespace platform::posix {

// What an errno value says.
constexpr Cause CauseOf(int code) {
  switch (code) {
    case 0:
      return Cause::None;
    case EACCES:
      return Cause::Denied;
    case EPERM:
      return Cause::NotPermitted;
    case EROFS:
      return Cause::ReadOnlyFileSystem;
    case ENOSPC:
      return Cause::NoSpace;
    case EDQUOT:
      return Cause::OverQuota;
    case EIO:
      return Cause::InputOutput;
    case ENOENT:
      return Cause::NotFound;
    case ENOTDIR:
      return Cause::NotAFolder;
    case EISDIR:
      return Cause::AFolder;
    case ELOOP:
      return Cause::LinkLoop;
    case ENAMETOOLONG:
      return Cause::NameTooLong;
    case EBUSY:
      return Cause::Busy;
    case ETXTBSY:
      return Cause::TextBusy;
    case EEXIST:
      return Cause::Exists;
    case EXDEV:
      return Cause::CrossDevice;
    case EMFILE:
      return Cause::ProcessFiles;
    case ENFILE:
      return Cause::SystemFiles;
    case ENOMEM:
      return Cause::NoMemory;
    case EFBIG:
      return Cause::FileTooLarge;
    case EINVAL:
      return Cause::Invalid;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return Cause::TryAgain;
    case EINTR:
      return Cause::Interrupted;
    case ESTALE:
      return Cause::Stale;
    case ETIMEDOUT:
      return Cause::TimedOut;
    case ENXIO:
    case ENODEV:
      return Cause::NoDevice;
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
      return Cause::NotSupported;
    case ENOSYS:
      return Cause::NotImplemented;
    case ENOTEMPTY:
      return Cause::FolderNotEmpty;
    case EMLINK:
      return Cause::TooManyLinks;
    case EBADF:
      return Cause::BadDescriptor;
    case EILSEQ:
      return Cause::BadCharacters;
    case EPIPE:
      return Cause::BrokenPipe;
    case EOVERFLOW:
      return Cause::Overflow;
    case ESRCH:
    case ECHILD:
      return Cause::NoProcess;
    case ENOEXEC:
      return Cause::NotExecutable;
    case E2BIG:
      return Cause::ArgumentsTooLong;
    default:
      return Cause::Other;
  }
}

// The system's own wording of an errno value (which logs keep), and what it
// says, which a message words.
inline Error SystemError(int code) {
  Error e{code, std::strerror(code), code == EACCES || code == EPERM};
  e.cause = CauseOf(code);
  return e;
}

inline Error LastError() { return SystemError(errno); }

// A Windows path (backslashes between folders) as POSIX spells it.
inline std::string PosixPath(const std::u16string& path) {
  std::string p = ToUtf8(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset(other.fd_);
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace platform::posix
