#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/posix/posix_util.h"
#include "platform/rewrite_journal.h"
#include "platform/utf8.h"

namespace platform {
namespace {

using posix::Fd;
using posix::LastError;
using posix::PosixPath;
using posix::SystemError;

// Anything but a regular file or a folder, refused in the reader's language.
Error NotRegular(mode_t mode) {
  const char* kind = S_ISCHR(mode)    ? "字符设备"
                     : S_ISBLK(mode)  ? "块设备"
                     : S_ISFIFO(mode) ? "命名管道"
                     : S_ISSOCK(mode) ? "套接字"
                                      : "特殊文件";
  return Error{EINVAL, std::string("这不是普通文件，而是") + kind + "，不能作为文件读写", false};
}

std::string FolderOf(const std::string& p) {
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string NameOf(const std::string& p) {
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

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

// Makes the file hold exactly `bytes`, flushed to disk.
bool Overwrite(int fd, std::string_view bytes) {
  return WriteAllAt(fd, bytes.data(), bytes.size(), 0) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
         ::fsync(fd) == 0;
}

void SyncFolder(const std::string& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.ok()) ::fsync(dir.get());
}

bool Lock(int fd, int how) {
  while (::flock(fd, how) != 0) {
    if (errno != EINTR) return false;
  }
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

// The name under which the records of rewrites know a file: its full path
// without links, the same from whatever folder the program starts.
std::string RecordKey(const std::string& target) {
  char* real = ::realpath(target.c_str(), nullptr);
  if (!real) return target;
  std::string key(real);
  std::free(real);
  return key;
}

// Opens an existing file only if it is a regular file. The kind is checked
// before the open, so that no device is opened, and again on the descriptor;
// the open does not wait, so that a named pipe put there meanwhile cannot
// hang it.
Status OpenRegular(const std::string& p, int flags, Fd& fd, struct stat& st) {
  if (::stat(p.c_str(), &st) != 0) return LastError();
  if (S_ISDIR(st.st_mode)) return SystemError(EISDIR);
  if (!S_ISREG(st.st_mode)) return NotRegular(st.st_mode);
  fd.Reset(::open(p.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) return LastError();
  if (::fstat(fd.get(), &st) != 0) return LastError();
  if (!S_ISREG(st.st_mode)) {
    fd.Reset();
    return S_ISDIR(st.st_mode) ? SystemError(EISDIR) : NotRegular(st.st_mode);
  }
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl == -1 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return LastError();
  return Done{};
}

// ---- Temporary files beside the file ----

constexpr std::string_view kTempMark = ".quelbrin-";
constexpr std::size_t kTempRandom = 6;  // mkstemp's XXXXXX

std::string TempPrefix(const std::string& name) { return "." + name + std::string(kTempMark); }

// The names in `folder` that are `prefix` and six more characters.
std::vector<std::string> NamesLike(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name.size() == prefix.size() + kTempRandom && name.substr(0, prefix.size()) == prefix) names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// Removes the files in `folder` whose names are `prefix` and six more
// characters and that no live process holds: every writer keeps a lock on
// the file it is writing until the file is renamed or removed.
void RemoveUnlocked(const std::string& folder, const std::string& prefix) {
  for (const std::string& name : NamesLike(folder, prefix)) {
    const std::string p = folder + "/" + name;
    Fd f(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat held, named;
    if (!f.ok() || ::fstat(f.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;  // being written
    if (::lstat(p.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      ::unlink(p.c_str());
  }
}

// ---- What the new file must carry over from the old one ----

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

// Makes the new file `to` what the old one `from` (described by `old`) is:
// owner, group, mode, extended attributes (ACLs, security labels) and inode
// flags. Fails where the system does not let this process give it any of
// them; the caller then rewrites the old file in place.
Status CarryOver(int from, const struct stat& old, int to) {
  struct stat now;
  if (::fstat(to, &now) != 0) return LastError();
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(to, old.st_uid, old.st_gid) != 0)
    return LastError();
#ifdef __linux__
  Status attrs = CopyExtendedAttributes(from, to);
  if (!attrs) return attrs;
#else
  (void)from;
#endif
  // After the owner, whose change clears the set-id bits, and after the ACL,
  // whose mask is the group bits.
  if (::fchmod(to, old.st_mode & 07777) != 0) return LastError();
#ifdef __linux__
  Status flags = CopyFileFlags(from, to);
  if (!flags) return flags;
#endif
  if (::fstat(to, &now) != 0) return LastError();
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid || (now.st_mode & 07777) != (old.st_mode & 07777))
    return SystemError(EPERM);
#ifdef __linux__
  auto want = ExtendedAttributes(from);
  auto have = ExtendedAttributes(to);
  if (!want || !have || want.value() != have.value()) return SystemError(EOPNOTSUPP);
#endif
  return Done{};
}

// Writes `bytes` to a new file beside `target` and renames it over `target`.
// `old` is the file there now (nullptr: none), whose owner, mode and
// attributes the new file must carry. On failure nothing has changed.
Status Swap(const std::string& target, const Fd* current, const struct stat* old, std::string_view bytes) {
  const std::string folder = FolderOf(target);
  std::string temp = folder + "/" + TempPrefix(NameOf(target)) + "XXXXXX";
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out.ok()) return LastError();
  auto fail = [&temp](Error e) {
    ::unlink(temp.c_str());
    return e;
  };
  // Held until the file has its final name: a start meanwhile, which removes
  // leftovers, leaves it alone.
  if (::flock(out.get(), LOCK_EX | LOCK_NB) != 0) return fail(LastError());
  if (!WriteAllAt(out.get(), bytes.data(), bytes.size(), 0)) return fail(LastError());
  if (old) {
    Status kept = CarryOver(current->get(), *old, out.get());
    if (!kept) return fail(kept.error());
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(out.get(), 0666 & ~mask) != 0) return fail(LastError());
  }
  if (::fsync(out.get()) != 0) return fail(LastError());
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(LastError());
  out.Reset();
  SyncFolder(folder);
  return Done{};
}

// ---- The in-place rewrite and its record ----

// Where the records of rewrites of `target` are kept.
struct RecordPlace {
  std::string folder;  // the user's data folder
  std::string key;     // the file's name in the records
  std::string record;  // the record's path
};

RecordPlace PlaceIn(const std::string& folder, const std::string& target) {
  RecordPlace place{folder, RecordKey(target), {}};
  place.record = folder + "/" + journal::NameFor(place.key);
  return place;
}

// Rolls back a rewrite of the file `fd` (open for reading and writing,
// locked, described by `st`) that was cut short, if its record is there,
// and removes part-written records. The record goes only once the old
// content is back on disk. A record of another file that once had this
// name is removed.
Status RollBack(int fd, struct stat& st, const RecordPlace& place) {
  RemoveUnlocked(place.folder, NameOf(place.record) + "-");
  Fd in(::open(place.record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.ok()) return errno == ENOENT ? Status(Done{}) : Status(LastError());
  struct stat rs;
  if (::fstat(in.get(), &rs) != 0) return LastError();
  if (!S_ISREG(rs.st_mode)) return NotRegular(rs.st_mode);
  std::string bytes;
  if (!ReadAllAt(in.get(), bytes, static_cast<std::size_t>(rs.st_size))) return LastError();
  in.Reset();
  const std::optional<journal::Record> r = journal::Parse(bytes);
  if (!r) return Error{EINVAL, "改写记录已损坏：" + place.record, false};
  if (r->path == place.key && r->fileNumber == static_cast<std::uint64_t>(st.st_ino)) {
    if (!Overwrite(fd, r->old)) return LastError();
    if (::fstat(fd, &st) != 0) return LastError();
  }
  if (::unlink(place.record.c_str()) != 0 && errno != ENOENT) return LastError();
  SyncFolder(place.folder);
  return Done{};
}

// Keeps the old content in a record: written whole under a name of its own,
// flushed, then renamed to the record's name.
Status WriteRecord(const RecordPlace& place, const struct stat& st, std::string_view old) {
  std::string part = place.record + std::string(journal::kPartTail);
  Fd out(::mkostemp(part.data(), O_CLOEXEC));
  if (!out.ok()) return LastError();
  const std::string header = journal::Header(place.key, static_cast<std::uint64_t>(st.st_ino), old.size());
  const bool ok = WriteAllAt(out.get(), header.data(), header.size(), 0) &&
                  WriteAllAt(out.get(), old.data(), old.size(), static_cast<off_t>(header.size())) &&
                  ::fsync(out.get()) == 0 && out.Close() && ::rename(part.c_str(), place.record.c_str()) == 0;
  if (!ok) {
    const Error failure = LastError();
    ::unlink(part.c_str());
    return failure;
  }
  SyncFolder(place.folder);
  return Done{};
}

void RemoveRecord(const RecordPlace& place) {
  ::unlink(place.record.c_str());
  SyncFolder(place.folder);
}

// Rewrites an existing file in place, for where the swap cannot be used. The
// old content is kept in a record first; the space is reserved; if the write
// fails all the same, the old content is put back at once, and if the process
// dies meanwhile, RecoverFile puts it back at the next start.
Status RewriteInPlace(const std::string& target, std::string_view bytes) {
  Fd fd;
  struct stat st;
  Status opened = OpenRegular(target, O_RDWR, fd, st);
  if (!opened) return opened;
  // One in-place rewrite of a file at a time, and no roll-back while one runs.
  if (!Lock(fd.get(), LOCK_EX)) return LastError();
  Result<std::u16string> data = MakeUserDataFolder();
  if (!data) return data.error();
  const RecordPlace place = PlaceIn(PosixPath(data.value()), target);
  Status earlier = RollBack(fd.get(), st, place);
  if (!earlier) return earlier;

  std::string old;
  if (!ReadAllAt(fd.get(), old, static_cast<std::size_t>(st.st_size))) return LastError();
  Status kept = WriteRecord(place, st, old);
  if (!kept) return kept;
#ifdef __linux__
  if (bytes.size() > old.size() &&
      ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    const Error failure = LastError();
    RemoveRecord(place);
    return failure;
  }
#endif
  if (Overwrite(fd.get(), bytes)) {
    RemoveRecord(place);
    if (!fd.Close()) return LastError();
    return Done{};
  }
  const Error failure = LastError();
  if (Overwrite(fd.get(), old)) RemoveRecord(place);  // else the record stays for the next start
  return failure;
}

}  // namespace

Result<std::string> ReadWholeFile(const std::u16string& path) {
  Fd fd;
  struct stat st;
  Status opened = OpenRegular(PosixPath(path), O_RDONLY, fd, st);
  if (!opened) return opened.error();
  std::string bytes;
  if (!ReadAllAt(fd.get(), bytes, static_cast<std::size_t>(st.st_size))) return LastError();
  if (!fd.Close()) return LastError();
  return bytes;
}

// The pieces files are read in.
constexpr std::size_t kPiece = std::size_t(1) << 20;

namespace {

// Reads the first `size` bytes of `fd` a piece at a time, handing each to
// `piece` until it returns false; returns how many bytes it handed over
// (fewer where the file shrank meanwhile).
Result<std::size_t> EachPiece(int fd, std::size_t size, const std::function<bool(std::string_view)>& piece) {
  const auto buffer = std::make_unique<char[]>(kPiece);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buffer.get(), std::min(kPiece, size - done), static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) break;
    const bool more = piece(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    done += static_cast<std::size_t>(n);
    if (!more) break;
  }
  return done;
}

}  // namespace

Status ReadFilePieces(const std::u16string& path, const Length& length, const Piece& piece) {
  Fd fd;
  struct stat st;
  Status opened = OpenRegular(PosixPath(path), O_RDONLY, fd, st);
  if (!opened) return opened;
  length(static_cast<std::uint64_t>(st.st_size));
  const Result<std::size_t> read = EachPiece(fd.get(), static_cast<std::size_t>(st.st_size), [&](std::string_view p) {
    piece(p);
    return true;
  });
  if (!read) return read.error();
  if (!fd.Close()) return LastError();
  return Done{};
}

Result<bool> FileHolds(const std::u16string& path, std::string_view bytes) {
  Fd fd;
  struct stat st;
  Status opened = OpenRegular(PosixPath(path), O_RDONLY, fd, st);
  if (!opened) return opened.error();
  if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) return false;
  bool same = true;
  std::size_t at = 0;
  const Result<std::size_t> read = EachPiece(fd.get(), bytes.size(), [&](std::string_view p) {
    same = std::memcmp(p.data(), bytes.data() + at, p.size()) == 0;
    at += p.size();
    return same;
  });
  if (!read) return read.error();
  return same && read.value() == bytes.size();
}

Status WriteWholeFile(const std::u16string& path, std::string_view bytes, WriteMode mode) {
  const std::string target = FollowLinks(PosixPath(path));
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return LastError();
    return Swap(target, nullptr, nullptr, bytes);  // a new file: nothing to keep
  }
  if (mode == WriteMode::EvenIfReadOnly && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
    // Writable for the write, read-only again afterwards: the mode is the
    // file's, whichever file now has the name.
    if (::chmod(target.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return LastError();
    Status written = WriteWholeFile(path, bytes, WriteMode::Normal);
    if (::chmod(target.c_str(), st.st_mode & 07777) != 0 && written) return LastError();
    return written;
  }
  // The file itself must be writable: a read-only file is not replaced just
  // because its folder would allow it.
  Fd current;
  Status opened = OpenRegular(target, O_WRONLY, current, st);
  if (!opened) {
    Error refused = opened.error();
    refused.readOnly = refused.code == EACCES && (st.st_mode & 0222) == 0 &&
                       ::access(FolderOf(target).c_str(), W_OK) == 0;
    return refused;
  }
  // A file of several names keeps them all only if it is rewritten in place.
  if (st.st_nlink == 1 && Swap(target, &current, &st, bytes)) return Done{};
  current.Reset();
  return RewriteInPlace(target, bytes);
}

namespace {

// Writes a copy of the file `in` (described by `st`) as `folder`/`name`,
// through a temporary file there that takes the file's mode before any byte
// and its owner where the system lets it.
Status WriteCopy(const std::string& folder, const std::string& name, int in, const struct stat& st) {
  RemoveUnlocked(folder, TempPrefix(name));  // left by a copy cut short
  std::string temp = folder + "/" + TempPrefix(name) + "XXXXXX";
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out.ok()) return LastError();
  auto fail = [&temp](Error e) {
    ::unlink(temp.c_str());
    return e;
  };
  if (::flock(out.get(), LOCK_EX | LOCK_NB) != 0 || ::fchmod(out.get(), st.st_mode & 0777) != 0)
    return fail(LastError());
  (void)!::fchown(out.get(), st.st_uid, st.st_gid);  // where the system lets it
  const auto buffer = std::make_unique<char[]>(kPiece);
  for (off_t done = 0;;) {
    const ssize_t n = ::pread(in, buffer.get(), kPiece, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(LastError());
    }
    if (n == 0) break;
    if (!WriteAllAt(out.get(), buffer.get(), static_cast<std::size_t>(n), done)) return fail(LastError());
    done += n;
  }
  if (::fsync(out.get()) != 0) return fail(LastError());
  if (::rename(temp.c_str(), (folder + "/" + name).c_str()) != 0) return fail(LastError());
  out.Reset();
  SyncFolder(folder);
  return Done{};
}

bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Whether the file `copy` holds what `in` (of `st`'s length) holds.
bool SameContent(const std::string& copy, int in, const struct stat& st) {
  Fd fd;
  struct stat cs;
  if (!OpenRegular(copy, O_RDONLY, fd, cs) || cs.st_size != st.st_size) return false;
  const auto a = std::make_unique<char[]>(kPiece), b = std::make_unique<char[]>(kPiece);
  for (off_t done = 0; done < st.st_size;) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(kPiece), st.st_size - done));
    const ssize_t x = ::pread(in, a.get(), want, done), y = ::pread(fd.get(), b.get(), want, done);
    if (x <= 0 || x != y || std::memcmp(a.get(), b.get(), static_cast<std::size_t>(x)) != 0) return false;
    done += x;
  }
  return true;
}

}  // namespace

Status KeepCopies(const std::u16string& path) {
  const std::string target = FollowLinks(PosixPath(path));
  Fd in;
  struct stat st;
  Status opened = OpenRegular(target, O_RDONLY, in, st);
  if (!opened) return opened.error().code == ENOENT ? Status(Done{}) : opened;
  const std::string beside = FolderOf(target);
  const Result<std::u16string> data = UserDataFolder();
  const std::string dataFolder = data ? PosixPath(data.value()) : std::string();
  for (const auto& [suffix, once] : {std::pair{kPreviousCopy, false}, std::pair{kOriginalCopy, true}}) {
    const std::string name = NameOf(target) + ToUtf8(suffix);
    if (once && (Exists(beside + "/" + name) || (!dataFolder.empty() && Exists(dataFolder + "/" + name)))) continue;
    // A copy that holds the file already needs no writing again.
    if (!once && (SameContent(beside + "/" + name, in.get(), st) ||
                  (!dataFolder.empty() && SameContent(dataFolder + "/" + name, in.get(), st))))
      continue;
    Status made = WriteCopy(beside, name, in.get(), st);
    if (!made && (made.error().code == EACCES || made.error().code == EPERM || made.error().code == EROFS)) {
      // The folder takes no new file: the user's data folder does.
      Result<std::u16string> own = MakeUserDataFolder();
      if (!own) return made;
      made = WriteCopy(PosixPath(own.value()), name, in.get(), st);
    }
    if (!made) return made;
  }
  return Done{};
}

Status RecoverFile(const std::u16string& path) {
  const std::string target = FollowLinks(PosixPath(path));
  RemoveUnlocked(FolderOf(target), TempPrefix(NameOf(target)));

  Result<std::u16string> data = UserDataFolder();
  if (!data) return Done{};  // no data folder: no record either
  const RecordPlace place = PlaceIn(PosixPath(data.value()), target);
  if (::access(place.record.c_str(), F_OK) != 0) {
    // No rewrite to roll back. A record killed as it was written may be
    // left; only the holder of the file's lock may take it for dead.
    const std::string parts = NameOf(place.record) + "-";
    Fd fd;
    struct stat st;
    if (!NamesLike(place.folder, parts).empty() && OpenRegular(target, O_RDONLY, fd, st) && Lock(fd.get(), LOCK_EX))
      RemoveUnlocked(place.folder, parts);
    return Done{};
  }
  Fd fd;
  struct stat st;
  Status opened = OpenRegular(target, O_RDWR, fd, st);
  if (!opened) return opened.error().code == ENOENT ? Status(Done{}) : opened;
  if (!Lock(fd.get(), LOCK_EX)) return LastError();
  return RollBack(fd.get(), st, place);
}

}  // namespace platform
