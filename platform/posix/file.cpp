#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/memory.h"
#include "platform/utf8.h"

namespace platform {
namespace {

Error SystemError(int code) {
  return Error{code, std::strerror(code), code == EACCES || code == EPERM};
}

Error LastError() { return SystemError(errno); }

std::string PosixPath(const std::u16string& path) {
  std::string p = ToUtf8(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::string FolderOf(const std::string& p) {
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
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

bool WriteAllAt(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, std::min<std::size_t>(size, 1 << 30), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

bool ReadAllAt(int fd, std::string& out, std::size_t size) {
  ReserveLarge(out, size);
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return true;
}

// The file a path finally names, following symbolic links, so that writing
// through a link replaces its target and leaves the link in place.
std::string FollowLinks(std::string p) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
    if (n < 0 || n == static_cast<ssize_t>(sizeof buf)) break;
    std::string target(buf, static_cast<std::size_t>(n));
    if (target.front() != '/') target = FolderOf(p) + "/" + target;
    p = std::move(target);
  }
  return p;
}

// Rewrites an existing file through `fd` (open for reading and writing) where
// no temporary file can be made beside it. The space is reserved first; if the
// write fails all the same, the old content is put back.
Status RewriteInPlace(int fd, std::string_view bytes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return LastError();
  std::string old;
  if (!ReadAllAt(fd, old, static_cast<std::size_t>(st.st_size))) return LastError();
#ifdef __linux__
  if (bytes.size() > old.size() &&
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return LastError();
  }
#endif
  if (WriteAllAt(fd, bytes.data(), bytes.size(), 0) &&
      ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0) {
    return Done{};
  }
  const Error failure = LastError();
  WriteAllAt(fd, old.data(), old.size(), 0);
  (void)!::ftruncate(fd, static_cast<off_t>(old.size()));
  ::fsync(fd);
  return failure;
}

}  // namespace

Result<std::string> ReadWholeFile(const std::u16string& path) {
  Fd fd(::open(PosixPath(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return LastError();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return LastError();
  if (S_ISDIR(st.st_mode)) return SystemError(EISDIR);
  std::string bytes;
  if (!ReadAllAt(fd.get(), bytes, static_cast<std::size_t>(st.st_size))) return LastError();
  if (!fd.Close()) return LastError();
  return bytes;
}

Status WriteWholeFile(const std::u16string& path, std::string_view bytes) {
  const std::string target = FollowLinks(PosixPath(path));

  struct stat old;
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return LastError();
  if (exists && S_ISDIR(old.st_mode)) return SystemError(EISDIR);

  // The file itself must be writable: a read-only file is not replaced just
  // because its folder would allow it.
  Fd current;
  if (exists) {
    current.Reset(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (!current.ok()) return LastError();
  }

  const std::string folder = FolderOf(target);
  const auto slash = target.rfind('/');
  std::string temp = folder + "/." + target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  Fd out(::mkstemp(temp.data()));
  if (!out.ok()) {
    const Error noTemp = LastError();
    if (!exists) return noTemp;
    Fd rw(::open(target.c_str(), O_RDWR | O_CLOEXEC));
    if (!rw.ok()) return noTemp;
    Status written = RewriteInPlace(rw.get(), bytes);
    if (written && !rw.Close()) return LastError();
    return written;
  }

  mode_t mode;
  if (exists) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
    (void)!::fchown(out.get(), old.st_uid, old.st_gid);  // keeps the owner where the system lets us
  bool ok = WriteAllAt(out.get(), bytes.data(), bytes.size(), 0) && ::fchmod(out.get(), mode) == 0 &&
            ::fsync(out.get()) == 0;
  if (ok) ok = out.Close();
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    const Error failure = LastError();
    ::unlink(temp.c_str());
    return failure;
  }
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.ok()) ::fsync(dir.get());
  return Done{};
}

}  // namespace platform
