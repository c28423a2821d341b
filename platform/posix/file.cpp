#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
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
#include <optional>
#include <vector>

#include "platform/memory.h"
#include "platform/posix/data_folder.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/walk.h"
#include "platform/rewrite_journal.h"
#include "platform/trust.h"
#include "platform/utf8.h"

namespace platform {
namespace {

using posix::DataFolder;
using posix::Fd;
using posix::Join;
using posix::LastError;
using posix::Place;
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

// Flushes the folder's names to disk, where it is open for reading.
void SyncFolder(int folder) { ::fsync(folder); }

bool Lock(int fd, int how) {
  while (::flock(fd, how) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Opens the existing file `name` in `folder` only if it is a regular file,
// and never through a link. The kind is checked before the open, so that no
// device is opened, and again on the descriptor; the open does not wait, so
// that a named pipe put there meanwhile cannot hang it.
Status OpenRegularAt(int folder, const std::string& name, int flags, Fd& fd, struct stat& st) {
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  if (S_ISDIR(st.st_mode)) return SystemError(EISDIR);
  if (S_ISLNK(st.st_mode)) return SystemError(ELOOP);
  if (!S_ISREG(st.st_mode)) return NotRegular(st.st_mode);
  fd.Reset(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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

// The file a path names, found through a secure path where one is required.
Result<Place> Find(const std::u16string& path) { return posix::Walk(PosixPath(path)); }

// Opens the file at `place` (which must exist) only if it is a regular file.
Status OpenRegular(const Place& place, int flags, Fd& fd, struct stat& st) {
  if (!place.exists) return SystemError(ENOENT);
  return OpenRegularAt(place.folder.get(), place.name, flags, fd, st);
}

// ---- Files of our own beside the file and in the data folder ----

constexpr std::string_view kTempMark = ".quelbrin-";
constexpr std::size_t kTempRandom = 6;  // as mkstemp's XXXXXX

std::string TempPrefix(const std::string& name) { return "." + name + std::string(kTempMark); }

// Six characters of the kind mkstemp fills in, different on every call.
std::string RandomTail() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kTempRandom];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    static unsigned counter = 0;
    const unsigned long x = static_cast<unsigned long>(::getpid()) * 2654435761u + ++counter * 40503u;
    for (std::size_t i = 0; i < kTempRandom; ++i) bytes[i] = static_cast<unsigned char>(x >> (5 * i));
  }
  std::string tail(kTempRandom, '\0');
  for (std::size_t i = 0; i < kTempRandom; ++i) tail[i] = kChars[bytes[i] % (sizeof kChars - 1)];
  return tail;
}

// Makes a new file `prefix` + six random characters in `folder`, for this
// user alone (0600), open for writing; returns its name.
Result<std::string> MakeOwnFile(int folder, const std::string& prefix, Fd& out) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + RandomTail();
    out.Reset(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.ok()) return name;
    if (errno != EEXIST) return LastError();
  }
  return SystemError(EEXIST);
}

// The names in `folder` that are `prefix` and six more characters.
std::vector<std::string> NamesLike(int folder, const std::string& prefix) {
  std::vector<std::string> names;
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return names;
  }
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
void RemoveUnlocked(int folder, const std::string& prefix) {
  for (const std::string& name : NamesLike(folder, prefix)) {
    Fd f(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat held, named;
    if (!f.ok() || ::fstat(f.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;  // being written
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      ::unlinkat(folder, name.c_str(), 0);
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

// Writes `bytes` to a new file beside the file at `place` and renames it over
// the file. `old` is the file there now (nullptr: none), open as `current`,
// whose owner, mode and attributes the new file must carry. On failure
// nothing has changed.
Status Swap(const Place& place, const Fd* current, const struct stat* old, std::string_view bytes) {
  const int folder = place.folder.get();
  Fd out;
  Result<std::string> made = MakeOwnFile(folder, TempPrefix(place.name), out);
  if (!made) return made.error();
  const std::string temp = made.value();
  auto fail = [&](Error e) {
    ::unlinkat(folder, temp.c_str(), 0);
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
  if (::renameat(folder, temp.c_str(), folder, place.name.c_str()) != 0) return fail(LastError());
  out.Reset();
  SyncFolder(folder);
  return Done{};
}

// ---- The in-place rewrite and its record ----

// Where the records of rewrites of a file are kept.
struct RecordPlace {
  DataFolder data;     // the user's data folder
  std::string key;     // the file's name in the records: its full path without links
  std::string name;    // the record's name in the folder
  std::string Path() const { return Join(data.path, name); }
};

RecordPlace PlaceIn(DataFolder data, const Place& file) {
  RecordPlace place{std::move(data), file.Path(), {}};
  place.name = journal::NameFor(place.key);
  return place;
}

// Why the record, found as `named`, may not be used: nothing in a folder
// that is not the user's own is, nor a record that is not.
std::optional<Error> Distrusted(const RecordPlace& place, const struct stat& named) {
  if (place.data.untrusted) return trust::RecordStands(place.Path(), *place.data.untrusted);
  if (std::optional<Error> refused = trust::InUserData(posix::NodeOf(named), place.Path(), false))
    return trust::RecordStands(place.Path(), posix::Refused(*refused, named.st_uid));
  return std::nullopt;
}

// The record, read whole where it is there and may be trusted.
Result<std::optional<std::string>> ReadRecord(const RecordPlace& place) {
  const int folder = place.data.fd.get();
  struct stat named;
  if (::fstatat(folder, place.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return trust::RecordStands(place.Path(), LastError());
  }
  if (std::optional<Error> refused = Distrusted(place, named)) return *refused;
  Fd in(::openat(folder, place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat rs;
  if (!in.ok() || ::fstat(in.get(), &rs) != 0) return trust::RecordStands(place.Path(), LastError());
  if (rs.st_dev != named.st_dev || rs.st_ino != named.st_ino) return trust::RecordStands(place.Path(), SystemError(EAGAIN));
  std::string bytes;
  if (!ReadAllAt(in.get(), bytes, static_cast<std::size_t>(rs.st_size)))
    return trust::RecordStands(place.Path(), LastError());
  return std::optional<std::string>(std::move(bytes));
}

// Rolls back a rewrite of the file `fd` (open for reading and writing,
// locked, described by `st`) that was cut short, if its record is there,
// and removes part-written records. The record goes only once the old
// content is back on disk. A record of another file that once had this
// name is removed. A record that cannot be applied stays, and is the error.
Status RollBack(int fd, struct stat& st, const RecordPlace& place) {
  const int folder = place.data.fd.get();
  if (!place.data.untrusted) RemoveUnlocked(folder, place.name + "-");
  Result<std::optional<std::string>> read = ReadRecord(place);
  if (!read) return read.error();
  if (!read.value()) return Done{};
  const std::optional<journal::Record> r = journal::Parse(*read.value());
  if (!r) return trust::DamagedRecord(place.Path());
  if (r->path == place.key && r->fileNumber == static_cast<std::uint64_t>(st.st_ino)) {
    if (!Overwrite(fd, r->old) || ::fstat(fd, &st) != 0) return trust::RecordStands(place.Path(), LastError());
  }
  if (::unlinkat(folder, place.name.c_str(), 0) != 0 && errno != ENOENT)
    return trust::RecordStands(place.Path(), LastError());
  SyncFolder(folder);
  return Done{};
}

// Before any write of the file at `place`: a rewrite of it cut short is
// rolled back, and where its record cannot be applied, nothing is written
// (the error says why). With `parts`, part-written records are removed too,
// under the file's lock, where no record stands.
Status Settle(const Place& place, bool parts) {
  Result<DataFolder> data = posix::OpenDataFolder(false);
  if (!data) {
    // Refused on the way: no telling whether a record stands there. A data
    // folder that cannot be reached holds none that could be applied.
    if (data.error().refusal.kind != Refusal::Kind::None) return data.error();
    return Done{};
  }
  const RecordPlace record = PlaceIn(std::move(data).value(), place);
  struct stat named;
  if (::fstatat(record.data.fd.get(), record.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return trust::RecordStands(record.Path(), LastError());
    // No rewrite to roll back. A record killed as it was written may be
    // left; only the holder of the file's lock may take it for dead.
    const std::string prefix = record.name + "-";
    if (!parts || record.data.untrusted || NamesLike(record.data.fd.get(), prefix).empty()) return Done{};
    Fd fd;
    struct stat st;
    if (OpenRegular(place, O_RDONLY, fd, st) && Lock(fd.get(), LOCK_EX)) RemoveUnlocked(record.data.fd.get(), prefix);
    return Done{};
  }
  if (std::optional<Error> refused = Distrusted(record, named)) return *refused;
  if (!place.exists) return Done{};  // nothing to put the old content back into
  Fd fd;
  struct stat st;
  Status opened = OpenRegular(place, O_RDWR, fd, st);
  if (!opened) return trust::RecordStands(record.Path(), opened.error());
  if (!Lock(fd.get(), LOCK_EX)) return trust::RecordStands(record.Path(), LastError());
  return RollBack(fd.get(), st, record);
}

// Keeps the old content in a record: written whole under a name of its own,
// flushed, then renamed to the record's name.
Status WriteRecord(const RecordPlace& place, const struct stat& st, std::string_view old) {
  const int folder = place.data.fd.get();
  Fd out;
  Result<std::string> made = MakeOwnFile(folder, place.name + "-", out);
  if (!made) return made.error();
  const std::string part = made.value();
  const std::string header = journal::Header(place.key, static_cast<std::uint64_t>(st.st_ino), old.size());
  const bool ok = WriteAllAt(out.get(), header.data(), header.size(), 0) &&
                  WriteAllAt(out.get(), old.data(), old.size(), static_cast<off_t>(header.size())) &&
                  ::fsync(out.get()) == 0 && out.Close() &&
                  ::renameat(folder, part.c_str(), folder, place.name.c_str()) == 0;
  if (!ok) {
    const Error failure = LastError();
    ::unlinkat(folder, part.c_str(), 0);
    return failure;
  }
  SyncFolder(folder);
  return Done{};
}

void RemoveRecord(const RecordPlace& place) {
  ::unlinkat(place.data.fd.get(), place.name.c_str(), 0);
  SyncFolder(place.data.fd.get());
}

// Rewrites an existing file in place, for where the swap cannot be used. The
// old content is kept in a record first; the space is reserved; if the write
// fails all the same, the old content is put back at once, and if the process
// dies meanwhile, RecoverFile puts it back at the next start.
Status RewriteInPlace(const Place& file, std::string_view bytes) {
  Fd fd;
  struct stat st;
  Status opened = OpenRegular(file, O_RDWR, fd, st);
  if (!opened) return opened;
  // One in-place rewrite of a file at a time, and no roll-back while one runs.
  if (!Lock(fd.get(), LOCK_EX)) return LastError();
  Result<DataFolder> data = posix::OpenDataFolder(true);
  if (!data) return data.error();
  const RecordPlace place = PlaceIn(std::move(data).value(), file);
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

Status Write(const Place& file, std::string_view bytes, WriteMode mode) {
  const int folder = file.folder.get();
  if (!file.exists) return Swap(file, nullptr, nullptr, bytes);  // a new file: nothing to keep
  const struct stat& found = file.st;
  if (mode == WriteMode::EvenIfReadOnly && S_ISREG(found.st_mode) && (found.st_mode & 0222) == 0) {
    // Writable for the write, read-only again afterwards: the mode is the
    // file's, whichever file now has the name.
    if (::fchmodat(folder, file.name.c_str(), (found.st_mode & 07777) | S_IWUSR, 0) != 0) return LastError();
    Status written = Write(file, bytes, WriteMode::Normal);
    if (::fchmodat(folder, file.name.c_str(), found.st_mode & 07777, 0) != 0 && written) return LastError();
    return written;
  }
  // The file itself must be writable: a read-only file is not replaced just
  // because its folder would allow it.
  Fd current;
  struct stat st = found;
  Status opened = OpenRegular(file, O_WRONLY, current, st);
  if (!opened) {
    Error refused = opened.error();
    refused.readOnly = refused.code == EACCES && (st.st_mode & 0222) == 0 && ::faccessat(folder, ".", W_OK, 0) == 0;
    return refused;
  }
  // A file of several names keeps them all only if it is rewritten in place.
  if (st.st_nlink == 1 && Swap(file, &current, &st, bytes)) return Done{};
  current.Reset();
  return RewriteInPlace(file, bytes);
}

}  // namespace

Result<std::string> ReadWholeFile(const std::u16string& path) {
  Result<Place> place = Find(path);
  if (!place) return place.error();
  Fd fd;
  struct stat st;
  Status opened = OpenRegular(place.value(), O_RDONLY, fd, st);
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

// Opens the file a path names for reading.
Status OpenToRead(const std::u16string& path, Fd& fd, struct stat& st) {
  Result<Place> place = Find(path);
  if (!place) return place.error();
  return OpenRegular(place.value(), O_RDONLY, fd, st);
}

}  // namespace

Status ReadFilePieces(const std::u16string& path, const Length& length, const Piece& piece) {
  Fd fd;
  struct stat st;
  Status opened = OpenToRead(path, fd, st);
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
  Status opened = OpenToRead(path, fd, st);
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
  Result<Place> place = Find(path);
  if (!place) return place.error();
  // No write goes over a rewrite cut short whose record cannot be applied.
  if (Status settled = Settle(place.value(), false); !settled) return settled;
  return Write(place.value(), bytes, mode);
}

namespace {

// Writes a copy of the file `in` (described by `st`) as `name` in `folder`,
// through a temporary file there that takes the file's mode before any byte.
// Beside the file (`theFilesOwn`) it takes the file's owner too where the
// system lets it; in the user's data folder it stays the user's own, and
// nobody else may write it.
Status WriteCopy(int folder, const std::string& name, int in, const struct stat& st, bool theFilesOwn) {
  RemoveUnlocked(folder, TempPrefix(name));  // left by a copy cut short
  Fd out;
  Result<std::string> made = MakeOwnFile(folder, TempPrefix(name), out);
  if (!made) return made.error();
  const std::string temp = made.value();
  auto fail = [&](Error e) {
    ::unlinkat(folder, temp.c_str(), 0);
    return e;
  };
  const mode_t mode = theFilesOwn ? st.st_mode & 0777 : st.st_mode & 0755;
  if (::flock(out.get(), LOCK_EX | LOCK_NB) != 0 || ::fchmod(out.get(), mode) != 0) return fail(LastError());
  if (theFilesOwn) (void)!::fchown(out.get(), st.st_uid, st.st_gid);  // where the system lets it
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
  if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) return fail(LastError());
  out.Reset();
  SyncFolder(folder);
  return Done{};
}

// Whether the copy `name` in `folder` holds what `in` (of `st`'s length) holds.
bool SameContent(int folder, const std::string& name, int in, const struct stat& st) {
  Fd fd;
  struct stat cs;
  if (!OpenRegularAt(folder, name, O_RDONLY, fd, cs) || cs.st_size != st.st_size) return false;
  const auto a = std::make_unique<char[]>(kPiece), b = std::make_unique<char[]>(kPiece);
  for (off_t done = 0; done < st.st_size;) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(kPiece), st.st_size - done));
    const ssize_t x = ::pread(in, a.get(), want, done), y = ::pread(fd.get(), b.get(), want, done);
    if (x <= 0 || x != y || std::memcmp(a.get(), b.get(), static_cast<std::size_t>(x)) != 0) return false;
    done += x;
  }
  return true;
}

// Whether a copy `name` lies in `folder` (at `path`), and may be used: beside
// the file on a secure path it must be root's and nobody else's to write, in
// the user's data folder (`data`) the user's own. What may not is refused by
// its path, and left as it is.
Result<bool> CopyThere(int folder, const std::string& path, const std::string& name, const DataFolder* data) {
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return LastError();
  }
  const std::string at = Join(path, name);
  if (data) {
    if (data->untrusted) return *data->untrusted;
    if (std::optional<Error> refused = trust::InUserData(posix::NodeOf(st), at, false))
      return posix::Refused(*refused, st.st_uid);
  } else if (SecurePathsRequired()) {
    if (std::optional<Error> refused = trust::OnSecurePath(posix::NodeOf(st), at))
      return posix::Refused(*refused, st.st_uid);
  }
  return true;
}

// Where a write of a copy failed only because the folder takes no new file.
bool TakesNoNewFile(const Error& e) {
  return e.refusal.kind == Refusal::Kind::None && (e.code == EACCES || e.code == EPERM || e.code == EROFS);
}

}  // namespace

Status KeepCopies(const std::u16string& path) {
  Result<Place> found = Find(path);
  if (!found) return found.error();
  const Place& file = found.value();
  // Copies of a file torn by a rewrite cut short would keep it torn.
  if (Status settled = Settle(file, false); !settled) return settled;
  Fd in;
  struct stat st;
  Status opened = OpenRegular(file, O_RDONLY, in, st);
  if (!opened) return opened.error().code == ENOENT ? Status(Done{}) : opened;
  const int beside = file.folder.get();
  Result<DataFolder> opening = posix::OpenDataFolder(false);
  if (!opening && opening.error().refusal.kind != Refusal::Kind::None) return opening.error();
  std::optional<DataFolder> data;
  if (opening) data = std::move(opening).value();
  for (const auto& [suffix, once] : {std::pair{kPreviousCopy, false}, std::pair{kOriginalCopy, true}}) {
    const std::string name = file.name + ToUtf8(suffix);
    Result<bool> besideThere = CopyThere(beside, file.folderPath, name, nullptr);
    if (!besideThere) return besideThere.error();
    Result<bool> dataThere = data ? CopyThere(data->fd.get(), data->path, name, &*data) : Result<bool>(false);
    if (!dataThere) return dataThere.error();
    if (once && (besideThere.value() || dataThere.value())) continue;
    // A copy that holds the file already needs no writing again.
    if (!once && ((besideThere.value() && SameContent(beside, name, in.get(), st)) ||
                  (dataThere.value() && SameContent(data->fd.get(), name, in.get(), st))))
      continue;
    Status made = WriteCopy(beside, name, in.get(), st, true);
    if (!made && TakesNoNewFile(made.error())) {
      // The folder takes no new file: the user's data folder does.
      Result<DataFolder> own = posix::OpenDataFolder(true);
      if (!own) return own.error().refusal.kind == Refusal::Kind::None ? made : Status(own.error());
      made = WriteCopy(own.value().fd.get(), name, in.get(), st, false);
    }
    if (!made) return made;
  }
  return Done{};
}

Status RecoverFile(const std::u16string& path) {
  Result<Place> found = Find(path);
  if (!found) {
    // Nothing there to recover; what was refused is said.
    if (found.error().refusal.kind != Refusal::Kind::None) return found.error();
    return Done{};
  }
  const Place& file = found.value();
  RemoveUnlocked(file.folder.get(), TempPrefix(file.name));
  return Settle(file, true);
}

}  // namespace platform
