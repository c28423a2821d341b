// The swap's primitives on POSIX (platform/file_system.h): the new content
// goes to a file of its own beside the old one, takes on everything the old
// file is (owner, group, mode, extended attributes, inode flags), is flushed,
// and takes the name in one exchange of the two names (Linux) or one rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "threads/background.h"
#include "platform/posix/file_state.h"

namespace platform::sys {
namespace {

using posix::FdOf;
using posix::LastError;
using posix::SystemError;

#ifdef __linux__
// The file's extended attributes (ACLs and security labels among them), by
// name. A file system without them has none.
Result<std::map<std::string, std::string>> ExtendedAttributes(int fd) {
  std::map<std::string, std::string> attrs;
  std::string names;
  for (;;) {
    const ssize_t n = ::flistxattr(fd, nullptr, 0);
    if (n < 0) {
      if (errno == ENOTSUP) return attrs;
      return LastError();
    }
    names.resize(static_cast<std::size_t>(n));
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return LastError();
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    std::string value;
    for (;;) {
      const ssize_t n = ::fgetxattr(fd, name.c_str(), nullptr, 0);
      if (n < 0) {
        if (errno == ENODATA) break;  // removed meanwhile
        return LastError();
      }
      value.resize(static_cast<std::size_t>(n));
      const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        attrs.emplace(name, std::move(value));
        break;
      }
      if (errno == ENODATA) break;
      if (errno != ERANGE) return LastError();
    }
  }
  return attrs;
}

// Gives `to` exactly the extended attributes of `from`.
Status CopyExtendedAttributes(int from, int to) {
  auto want = ExtendedAttributes(from);
  if (!want) return want.error();
  auto have = ExtendedAttributes(to);
  if (!have) return have.error();
  for (const auto& [name, value] : have.value()) {
    if (!want.value().count(name) && ::fremovexattr(to, name.c_str()) != 0) return LastError();
  }
  for (const auto& [name, value] : want.value()) {
    const auto it = have.value().find(name);
    if (it != have.value().end() && it->second == value) continue;
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return LastError();
  }
  return Done{};
}

// The inode flags that chattr sets and that a file may carry: no-dump,
// no-atime, synchronous writes and the like. Immutable and append-only
// files are not written at all.
constexpr int kFileFlags = FS_FL_USER_MODIFIABLE & ~(FS_IMMUTABLE_FL | FS_APPEND_FL);

Status CopyFileFlags(int from, int to) {
  int want = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &want) != 0) return Done{};  // a file system without them
  int have = 0;
  if (::ioctl(to, FS_IOC_GETFLAGS, &have) != 0) {
    if ((want & kFileFlags) == 0) return Done{};
    return LastError();
  }
  if (((want ^ have) & kFileFlags) == 0) return Done{};
  int set = (have & ~kFileFlags) | (want & kFileFlags);
  if (::ioctl(to, FS_IOC_SETFLAGS, &set) != 0) return LastError();
  if (::ioctl(to, FS_IOC_GETFLAGS, &have) != 0) return LastError();
  if (((want ^ have) & kFileFlags) != 0) return SystemError(EOPNOTSUPP);
  return Done{};
}
#endif

// Makes the new file `to` what the old one `from` is: owner, group, mode,
// extended attributes (ACLs, security labels) and inode flags. Fails where
// the system does not let this process give it any of them; the caller then
// rewrites the old file in place.
Status CopyMetadata(const File& from, const File& to) {
  const struct stat& old = from.state().st;
  const int fd = FdOf(to);
  struct stat now;
  if (::fstat(fd, &now) != 0) return LastError();
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
    return LastError();
#ifdef __linux__
  Status attrs = CopyExtendedAttributes(FdOf(from), fd);
  if (!attrs) return attrs;
#endif
  // After the owner, whose change clears the set-id bits, and after the ACL,
  // whose mask is the group bits.
  if (::fchmod(fd, old.st_mode & 07777) != 0) return LastError();
#ifdef __linux__
  Status flags = CopyFileFlags(FdOf(from), fd);
  if (!flags) return flags;
#endif
  if (::fstat(fd, &now) != 0) return LastError();
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid || (now.st_mode & 07777) != (old.st_mode & 07777))
    return SystemError(EPERM);
#ifdef __linux__
  auto want = ExtendedAttributes(FdOf(from));
  auto have = ExtendedAttributes(fd);
  if (!want || !have || want.value() != have.value()) return SystemError(EOPNOTSUPP);
#endif
  return Done{};
}

// The mode a new file of this process gets, as its umask leaves it, read
// from what Linux tells of the process: the umask itself is never changed,
// not even for a moment, since every thread shares it (another one making a
// file meanwhile would make it with the wrong mode). Where the system does
// not tell, the mode most systems give.
mode_t NewFileMode() {
  mode_t mask = 022;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value & 0777);
        break;
      }
    }
    std::fclose(status);
  }
  return 0666 & ~mask;
}

#ifdef __linux__
// Exchanges the two names in `folder` in one step; the call itself where the
// C library has no wrapper for it.
int Exchange(int folder, const std::string& a, const std::string& b) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
  return ::renameat2(folder, a.c_str(), folder, b.c_str(), RENAME_EXCHANGE);
#elif defined(SYS_renameat2)
  return static_cast<int>(::syscall(SYS_renameat2, folder, a.c_str(), folder, b.c_str(), RENAME_EXCHANGE));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// The exchange is not to be had here: a kernel without it, or a file system
// that does not do it (EINVAL).
bool NoExchange(int code) { return code == EINVAL || code == ENOSYS || code == ENOTSUP || code == EOPNOTSUPP; }

// Whether the name `name` in `folder` is still the file `file`: no where the
// name is gone, an error where the system cannot tell.
Result<bool> StillNamed(const Folder& folder, const std::string& name, const File& file) {
  struct stat named, held;
  if (::fstatat(FdOf(folder), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Result<bool>(false) : Result<bool>(LastError());
  if (::fstat(FdOf(file), &held) != 0) return LastError();
  return named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// Puts back what the exchange swapped out, under the name, and leaves the
// new file `out` under its temporary name. Where another program renamed a
// file of its own over the name meanwhile, that one stays: the exchange back
// brought it to the temporary name, it goes back, and what it replaced goes.
Status Undo(const FileLocation& location, OwnFile& out) {
  const int folder = FdOf(location.folder);
  const std::string temp = posix::Bytes(out.name), name = posix::Bytes(location.name);
  if (Exchange(folder, temp, name) != 0) return LastError();
  // Where the look fails, the names stay as the exchange back left them:
  // the old file at the name, the new one under the temporary name.
  const Result<bool> still = StillNamed(location.folder, temp, out.file);
  if (!still) return still.error();
  if (!still.value()) {
    if (Exchange(folder, temp, name) != 0) return LastError();
    ::unlinkat(folder, temp.c_str(), 0);  // the file theirs replaced, swapped out again; not ours to keep
    return SystemError(ECANCELED);
  }
  return Done{};
}
#endif

// Appends to the file at `location` what `from` holds past `at`: what another
// program appended to the new file while it had the name, before the swap
// went back, goes on at the end of the file that has it again.
Status CarryBack(const FileLocation& location, const File& from, std::uint64_t at) {
  std::string theirs;
  char buffer[1 << 16];
  for (;;) {
    const Result<std::size_t> n = from.ReadAt(at + theirs.size(), buffer, sizeof buffer);
    if (!n) return n.error();
    if (n.value() == 0) break;
    theirs.append(buffer, n.value());
  }
  if (theirs.empty()) return Done{};
  File back;
  if (Status opened = OpenRegular(location, Access::Write, back); !opened) return opened;
  if (Status appended = back.Append(theirs); !appended) return appended;
  return back.Flush();
}

}  // namespace

Result<Replacement> MakeReplacement(const FileLocation& location, File* current,
                                    const std::function<Status(const File& out)>& fill) {
  Result<OwnFile> made = MakeOwnFile(location.folder, TempPattern(location.name));
  if (!made) return made.error();
  Replacement r;
  r.out = std::move(made).value();
  Status filled = fill(r.out.file);
  if (filled) {
    if (current) {
      filled = CopyMetadata(*current, r.out.file);
    } else if (::fchmod(FdOf(r.out.file), NewFileMode()) != 0) {
      filled = LastError();
    }
  }
  // Open for writing here, it would look open for writing elsewhere.
  if (current) current->Reset();
  if (filled) filled = r.out.file.Flush();
  if (!filled) {
    Discard(location, r);
    return filled.error();
  }
  return r;
}

Status PlaceNew(const FileLocation& location, Replacement& made) {
  Status named = RenameIntoPlace(location.folder, made.out, location.name);
  if (!named) Discard(location, made);
  return named;
}

void Discard(const FileLocation& location, Replacement& made) {
  if (!made.out.file.IsOpen()) return;
  made.out.file.Reset();
  (void)Remove(location.folder, made.out.name);  // a leftover for the next start where it fails
}

Status HoldForSwap(const File& now) { return now.Lock(); }

void LetGoBeforeSwap(File&) {}

Result<bool> ExchangeNames(const FileLocation& location, Replacement& made, bool&) {
#ifdef __linux__
  const int folder = FdOf(location.folder);
  const std::string temp = posix::Bytes(made.out.name), name = posix::Bytes(location.name);
  const Result<std::uint64_t> ours = made.out.file.Length();
  if (!ours) return ours.error();
  made.length = ours.value();
  if (Exchange(folder, temp, name) == 0) return true;
  if (!NoExchange(errno)) return LastError();
#endif
  if (Status named = RenameIntoPlace(location.folder, made.out, location.name); !named) return named.error();
  return false;
}

Status OpenSwappedOut(const FileLocation& location, Replacement& made, File& old) {
  return OpenRegular(location.folder, made.out.name, Access::Read, old);
}

Status SwapBack(const FileLocation& location, Replacement& made, const Status&, bool& overtaken) {
#ifdef __linux__
  const Status undone = Undo(location, made.out);
#else
  const Status undone = SystemError(ENOSYS);  // never exchanged
#endif
  if (undone) return undone;
  overtaken = undone.error().code == ECANCELED;
  if (!overtaken) made.out.file.Reset();  // it holds the old file now: kept for the next start
  return undone;
}

Status CarryBack(const FileLocation& location, Replacement& made) {
  return CarryBack(location, made.out.file, made.length);
}

Status UnnameSwappedOut(const FileLocation& location, Replacement& made) {
  Status closed = made.out.file.Close();
  if (Status removed = Remove(location.folder, made.out.name); !removed && closed) closed = removed;
  return closed;
}

void RemoveSwappedOut(const FileLocation&, Replacement&, File&) {}

void CloseReplaced(File& old) {
  // A small file is freed at once; a large one on a thread of its own.
  const Result<std::uint64_t> length = old.IsOpen() ? old.Length() : Result<std::uint64_t>(0);
  if (!length || length.value() < kFreedAtLength) {
    old.Reset();
    return;
  }
  auto held = std::make_shared<File>(std::move(old));
  InBackground([held] { held->Reset(); });
}

void ClearLeftovers(const FileLocation& location) { RemoveUnheld(location.folder, TempPattern(location.name)); }

}  // namespace platform::sys
