// The file layer's primitives on POSIX (platform/file_system.h): every file
// is reached from a folder held open, one name at a time (platform/posix/
// walk.h), and never through a link at its last step.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/falloc.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

#include "platform/file.h"
#include "platform/files/trust.h"
#include "platform/posix/file_state.h"
#include "platform/posix/walk.h"

namespace platform {

namespace posix {

sys::Folder FolderOf(Fd fd, const std::string& path) {
  return sys::Folder(sys::Folder::Held(new sys::Folder::State{std::move(fd)}), FromUtf8(path));
}

}  // namespace posix

namespace sys {
namespace {

using posix::Bytes;
using posix::Fd;
using posix::FdOf;
using posix::LastError;
using posix::Opened;
using posix::SystemError;

constexpr int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};  // by Access

NotAFile KindOf(mode_t mode) {
  return S_ISCHR(mode)    ? NotAFile::CharDevice
         : S_ISBLK(mode)  ? NotAFile::BlockDevice
         : S_ISFIFO(mode) ? NotAFile::Pipe
         : S_ISSOCK(mode) ? NotAFile::Socket
                          : NotAFile::Other;
}

// Opens the existing file `name` in `folder` only if it is a regular file,
// and never through a link. The kind is checked before the open, so that no
// device is opened, and again on the descriptor; the open does not wait, so
// that a named pipe put there meanwhile cannot hang it.
Status OpenRegularAt(int folder, const std::string& name, int flags, File& out) {
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  if (S_ISDIR(st.st_mode)) return SystemError(EISDIR);
  if (S_ISLNK(st.st_mode)) return SystemError(ELOOP);
  if (!S_ISREG(st.st_mode)) return NotAFileError(KindOf(st.st_mode));
  Fd fd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) return LastError();
  if (::fstat(fd.get(), &st) != 0) return LastError();
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? SystemError(EISDIR) : NotAFileError(KindOf(st.st_mode));
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl == -1 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return LastError();
  out = Opened(std::move(fd), st);
  return Done{};
}

std::int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Whether the times of a file on the file system that `fd` lies on, the
// latest of them `latest`, tell every later change of it. Linux dates a
// change by its coarse clock, which steps once a tick: a file last changed
// before the latest step bears a later time after any change since. The
// file systems named date changes so, to the nanosecond, or to the second
// where their inodes have no room for more (whole seconds, then, both);
// elsewhere (network file systems dated by the server's clock, FAT's two
// seconds) only the content can tell.
bool TimesTell(int fd, std::int64_t latest, bool wholeSeconds) {
#ifdef __linux__
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      break;
    default:
      return false;
  }
  struct timespec now;
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
  if (wholeSeconds) now.tv_nsec = 0;
  return latest < Nanoseconds(now);
#else
  (void)fd;  // unused: only Linux's times are known to tell
  (void)latest;
  (void)wholeSeconds;
  return false;
#endif
}

}  // namespace

// ---- Folders and open files ----

void Folder::Drop::operator()(State* state) const { delete state; }

std::u16string Folder::PathOf(std::u16string_view name) const {
  return FromUtf8(posix::Join(Bytes(path_), Bytes(name)));
}

void File::Drop::operator()(State* state) const { delete state; }

std::uint64_t File::Number() const { return static_cast<std::uint64_t>(state_->st.st_ino); }

std::uint32_t File::Names() const { return static_cast<std::uint32_t>(state_->st.st_nlink); }

Result<std::uint64_t> File::Length() const {
  struct stat st;
  if (::fstat(FdOf(*this), &st) != 0) return LastError();
  return static_cast<std::uint64_t>(st.st_size);
}

Result<FileStamp> File::Stamp() const {
  struct stat st;
  if (::fstat(FdOf(*this), &st) != 0) return LastError();
  FileStamp stamp;
  stamp.volume = static_cast<std::uint64_t>(st.st_dev);
  stamp.number = static_cast<std::uint64_t>(st.st_ino);
  stamp.length = static_cast<std::uint64_t>(st.st_size);
  stamp.modified = Nanoseconds(st.st_mtim);
  stamp.changed = Nanoseconds(st.st_ctim);
  stamp.timesTell = TimesTell(FdOf(*this), std::max(stamp.modified, stamp.changed),
                              st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0);
  return stamp;
}

Result<std::size_t> File::ReadAt(std::uint64_t offset, char* into, std::size_t most) const {
  for (;;) {
    const ssize_t n = ::pread(FdOf(*this), into, std::min<std::size_t>(most, 1 << 30), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return LastError();
  }
}

Status File::WriteAt(std::uint64_t offset, std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n =
        ::pwrite(FdOf(*this), bytes.data(), std::min<std::size_t>(bytes.size(), 1 << 30), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return Done{};
}

Status File::Append(std::string_view bytes) const {
  const int fd = FdOf(*this);
#if defined(__linux__) && defined(RWF_APPEND)
  // Each write at the end by itself, the descriptor's flags left as they
  // are: a write at an offset after it lands there, whatever happens.
  bool alone = true;
  while (alone && !bytes.empty()) {
    struct iovec piece{const_cast<char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 1 << 30)};
    const ssize_t n = ::pwritev2(fd, &piece, 1, -1, RWF_APPEND);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) {
      alone = false;  // a system without it: by the descriptor's flags
    } else if (errno != EINTR) {
      return LastError();
    }
  }
  if (bytes.empty()) return Done{};
#endif
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags | O_APPEND) != 0) return LastError();
  Status appended = Done{};
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), 1 << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      appended = LastError();
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The flags put back only keep later writes at their offsets, which
  // every other write gives (pwrite): the append's outcome is the answer.
  (void)::fcntl(fd, F_SETFL, flags);
  return appended;
}

void File::StartFlush(std::uint64_t offset, std::uint64_t length) const {
#ifdef __linux__
  // Only a head start: the flush that follows tells of every failure.
  (void)::sync_file_range(FdOf(*this), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;  // unused: no such request here
  (void)length;
#endif
}

Result<bool> OpenForWritingElsewhere(const File& file) {
#ifdef __linux__
  // A read lease is granted only where no one has the file open for
  // writing; held for no longer than this, so that no one who opens the
  // file meanwhile has to wait for it. Such an open breaks it, which the
  // system tells this process by a signal: SIGURG, which it ignores unless
  // asked, not SIGIO, which would end it.
  if (::fcntl(FdOf(file), F_SETSIG, SIGURG) != 0) return LastError();
  if (::fcntl(FdOf(file), F_SETLEASE, F_RDLCK) == 0) {
    // A lease that stays only makes the next opener wait for the lease
    // break time; the answer stands either way.
    (void)::fcntl(FdOf(file), F_SETLEASE, F_UNLCK);
    return false;
  }
  if (errno == EAGAIN) return true;
  return LastError();
#else
  (void)file;  // unused: no leases here
  return SystemError(ENOTSUP);
#endif
}

Result<bool> File::TakeLease() const {
#ifdef __linux__
  // An open that breaks the lease is told by SIGURG, as for the read lease
  // of OpenForWritingElsewhere.
  if (::fcntl(FdOf(*this), F_SETSIG, SIGURG) != 0) return LastError();
  if (::fcntl(FdOf(*this), F_SETLEASE, F_WRLCK) == 0) return true;
  if (errno == EAGAIN) return false;
  return LastError();
#else
  return SystemError(ENOTSUP);
#endif
}

void File::ReleaseLease() const {
#ifdef __linux__
  ::fcntl(FdOf(*this), F_SETLEASE, F_UNLCK);  // fails only where no lease is held
#endif
}

Status File::Truncate(std::uint64_t length) const {
  if (::ftruncate(FdOf(*this), static_cast<off_t>(length)) != 0) return LastError();
  return Done{};
}

Status File::Extend(std::uint64_t length) const {
#ifdef __linux__
  if (::fallocate(FdOf(*this), 0, 0, static_cast<off_t>(length)) == 0) return Done{};
  if (errno != EOPNOTSUPP && errno != ENOSYS) return LastError();
#endif
  const Result<std::uint64_t> now = Length();
  if (!now) return now.error();
  return now.value() < length ? Truncate(length) : Status(Done{});
}

std::uint64_t File::CutUnit() const {
#ifdef __linux__
  // A cut of one byte at an offset of one is refused for what it asks
  // (EINVAL) only by a file system that has the step at all; nothing is cut.
  struct stat st;
  if (::fallocate(FdOf(*this), FALLOC_FL_COLLAPSE_RANGE, 1, 1) == 0 || errno != EINVAL ||
      ::fstat(FdOf(*this), &st) != 0 || st.st_blksize <= 0)
    return 0;
  return static_cast<std::uint64_t>(st.st_blksize);
#else
  return 0;  // no such step here
#endif
}

Status File::CutFront(std::uint64_t length) const {
#ifdef __linux__
  if (::fallocate(FdOf(*this), FALLOC_FL_COLLAPSE_RANGE, 0, static_cast<off_t>(length)) != 0) return LastError();
  return Done{};
#else
  (void)length;  // unused: no such step here
  return SystemError(ENOTSUP);
#endif
}

Status File::Flush() const {
  if (::fsync(FdOf(*this)) != 0) return LastError();
  return Done{};
}

Status File::Reserve(std::uint64_t length) const {
#ifdef __linux__
  if (::fallocate(FdOf(*this), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS)
    return LastError();
#else
  (void)length;  // unused: nothing is reserved ahead here; the write tells of a full disk
#endif
  return Done{};
}

Status File::Lock() const {
  // Asked for again and again, never waited for: a process that holds it
  // for ever must not hold this one up for ever too.
  const auto until = std::chrono::steady_clock::now() + LockWait();
  for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
    if (::flock(FdOf(*this), LOCK_EX | LOCK_NB) == 0) return Done{};
    if (errno != EWOULDBLOCK && errno != EINTR) return LastError();
    if (std::chrono::steady_clock::now() >= until) return SystemError(EBUSY);
    std::this_thread::sleep_for(pause);
  }
}

Status File::Close() {
  if (!state_) return Done{};
  const bool closed = state_->fd.Close();
  const Error failure = LastError();
  state_.reset();
  if (!closed) return failure;
  return Done{};
}

// ---- Finding and opening ----

Result<FileLocation> Find(const std::u16string& path, Purpose) {
  Result<posix::Place> place = posix::Walk(posix::PosixPath(path));
  if (!place) return place.error();
  posix::Place& p = place.value();
  FileLocation location;
  location.path = FromUtf8(p.Path());
  location.folder = posix::FolderOf(std::move(p.folder), p.folderPath);
  location.name = FromUtf8(p.name);
  return location;
}

Status OpenRegular(const FileLocation& location, Access access, File& out) {
  return OpenRegular(location.folder, location.name, access, out);
}

Status OpenRegular(const Folder& folder, std::u16string_view name, Access access, File& out) {
  return OpenRegularAt(FdOf(folder), Bytes(name), kFlags[static_cast<int>(access)], out);
}

// ---- What may be trusted ----

Result<Judged> Judge(const Folder& folder, std::u16string_view name, Rule rule) {
  struct stat st;
  Judged judged;
  if (::fstatat(FdOf(folder), Bytes(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return judged;
    return LastError();
  }
  judged.exists = true;
  judged.device = static_cast<std::uint64_t>(st.st_dev);
  judged.number = static_cast<std::uint64_t>(st.st_ino);
  const std::string path = ToUtf8(folder.PathOf(name));
  std::optional<Error> refused = rule == Rule::SecurePath ? trust::OnSecurePath(posix::NodeOf(st), path)
                                 : rule == Rule::UserData ? trust::InUserData(posix::NodeOf(st), path, false)
                                                          : std::nullopt;
  if (refused) judged.refused = posix::Refused(*refused, st.st_uid);
  return judged;
}

Status OpenJudged(const Folder& folder, std::u16string_view name, const Judged& judged, File& out) {
  Fd fd(::openat(FdOf(folder), Bytes(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0) return LastError();
  if (static_cast<std::uint64_t>(st.st_dev) != judged.device || static_cast<std::uint64_t>(st.st_ino) != judged.number)
    return SystemError(EAGAIN);  // another stands there since
  out = Opened(std::move(fd), st);
  return Done{};
}

// ---- The file's own marks and name ----

Status WithoutReadOnlyMark(const FileLocation& location, const std::function<Status()>& write) {
  const int folder = FdOf(location.folder);
  const std::string name = Bytes(location.name);
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & 0222) != 0)
    return write();
  // Writable for the write, read-only again afterwards: the mode is the
  // file's, whichever file now has the name.
  if (::fchmodat(folder, name.c_str(), (st.st_mode & 07777) | S_IWUSR, 0) != 0) return LastError();
  Status written = write();
  if (::fchmodat(folder, name.c_str(), st.st_mode & 07777, 0) != 0 && (written || written.error().written)) {
    // The mark could not be put back on the file written.
    Error failure = LastError();
    failure.written = true;
    return failure;
  }
  return written;
}

// A file with no write bit at all is marked read-only, for root too, whom
// the system would let write it: as on Windows, the mark is refused as such
// and taken off only when asked (WithoutReadOnlyMark).
Status OpenToReplace(const FileLocation& location, File& out) {
  struct stat st;
  const bool marked = ::fstatat(FdOf(location.folder), Bytes(location.name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
  const bool folderTakes = marked && ::faccessat(FdOf(location.folder), ".", W_OK, 0) == 0;
  if (marked && folderTakes) {
    Error refused = SystemError(EACCES);
    refused.readOnly = true;
    return refused;
  }
  return OpenRegular(location, Access::Write, out);
}

Result<std::string> JournalKey(const FileLocation& location) { return ToUtf8(location.path); }

Status CopyOwnerAndMode(const File& copy, const File& of, bool besideTheFile) {
  const struct stat& st = of.state().st;
  if (::fchmod(FdOf(copy), besideTheFile ? st.st_mode & 0777 : st.st_mode & 0755) != 0) return LastError();
  // Where the system lets it: a user who may not give the copy the file's
  // owner keeps it as their own, which is no less safe.
  if (besideTheFile) (void)!::fchown(FdOf(copy), st.st_uid, st.st_gid);
  return Done{};
}

// ---- Errors ----

bool Missing(const Error& e) { return e.code == ENOENT; }

bool TakesNoNewFile(const Error& e) {
  return e.refusal.kind == Refusal::Kind::None && (e.code == EACCES || e.code == EPERM || e.code == EROFS);
}

}  // namespace sys

Error SystemErrorFor(OwnError kind) {
  return posix::SystemError(kind == OwnError::NotPermitted ? EPERM
                            : kind == OwnError::Changed    ? EAGAIN
                            : kind == OwnError::TooLarge   ? EFBIG
                            : kind == OwnError::Garbled    ? EPROTO
                                                           : EINVAL);
}

}  // namespace platform
