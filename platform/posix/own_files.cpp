// The program's own files beside the file on POSIX (platform/file_system.h):
// temporary files made under a lock that every remover takes first, named
// into place by a rename, and what a start finds left of them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_system.h"
#include "platform/posix/file_state.h"

namespace platform::sys {
namespace {

using posix::Bytes;
using posix::Fd;
using posix::FdOf;
using posix::LastError;

// Flushes the folder's names to disk, where it is open for reading. A flush
// that fails is not the caller's failure: the rename or removal it follows
// has happened, and every name the file layer leaves is one the next start
// copes with either way (a journal that names the new content, a temporary
// file, a copy) should a crash undo it.
void SyncFolder(const Folder& folder) { (void)::fsync(FdOf(folder)); }

// `digits` characters of the kind mkstemp fills in, different on every call.
std::string RandomTail(int digits) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string bytes(static_cast<std::size_t>(digits), '\0');
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    static unsigned counter = 0;
    const unsigned long x = static_cast<unsigned long>(::getpid()) * 2654435761u + ++counter * 40503u;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(x >> (5 * i));
  }
  for (char& c : bytes) c = kChars[static_cast<unsigned char>(c) % (sizeof kChars - 1)];
  return bytes;
}

}  // namespace

// ---- Files of the program's own ----

NamePattern TempPattern(std::u16string_view name) { return {u"." + std::u16string(name) + u".quelbrin-", 6, u""}; }

Result<OwnFile> MakeOwnFile(const Folder& folder, const NamePattern& pattern) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = Bytes(pattern.prefix) + RandomTail(pattern.digits) + Bytes(pattern.tail);
    Fd fd(::openat(FdOf(folder), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok()) {
      if (errno == EEXIST) continue;
      return LastError();
    }
    // Held until the file has its final name or is gone: every remover
    // takes the lock first (RemoveUnheld).
    struct stat st;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &st) != 0) {
      const Error failure = LastError();
      // What stays is a temporary file of the program's own, which the next
      // start removes; the failure to make it is the answer.
      (void)::unlinkat(FdOf(folder), name.c_str(), 0);
      return failure;
    }
    return OwnFile{posix::Opened(std::move(fd), st), FromUtf8(name)};
  }
  return posix::SystemError(EEXIST);
}

Status RenameIntoPlace(const Folder& folder, OwnFile& file, std::u16string_view name) {
  if (::renameat(FdOf(folder), Bytes(file.name).c_str(), FdOf(folder), Bytes(name).c_str()) != 0) return LastError();
  // Closed only now, so that its lock keeps it from removers up to the
  // rename. The file was flushed before: a close that fails loses nothing
  // of it, and the file has its name.
  (void)file.file.Close();
  SyncFolder(folder);
  return Done{};
}

std::vector<std::u16string> NamesOf(const Folder& folder, const NamePattern& pattern) {
  std::vector<std::u16string> names;
  const std::string prefix = Bytes(pattern.prefix), tail = Bytes(pattern.tail);
  const int listing = ::openat(FdOf(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return names;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name.size() == prefix.size() + static_cast<std::size_t>(pattern.digits) + tail.size() &&
        name.substr(0, prefix.size()) == prefix && name.substr(name.size() - tail.size()) == tail)
      names.push_back(FromUtf8(name));
  }
  ::closedir(dir);
  return names;
}

// Every writer of such a file holds a lock on it until the file has its
// final name or is gone.
void RemoveUnheld(const Folder& folder, const NamePattern& pattern) {
  const int at = FdOf(folder);
  for (const std::u16string& each : NamesOf(folder, pattern)) {
    const std::string name = Bytes(each);
    Fd f(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat held, named;
    if (!f.ok() || ::fstat(f.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;  // being written
    if (::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      (void)::unlinkat(at, name.c_str(), 0);  // one that stays is tried again at the next start
  }
}

Status Remove(const Folder& folder, std::u16string_view name) {
  if (::unlinkat(FdOf(folder), Bytes(name).c_str(), 0) != 0) return LastError();
  SyncFolder(folder);
  return Done{};
}

}  // namespace platform::sys
