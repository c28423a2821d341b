#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/file_state.h"
#include "platform/posix/posix_util.h"
#include "platform/posix/walk.h"
#include "text/utf8.h"

namespace platform {
namespace {

using posix::Fd;
using posix::LastError;
using posix::SystemError;

// Where the data folder lies: a base folder and the names below it.
struct Location {
  std::string base;
  std::vector<std::string> below;
  std::string Path() const {
    std::string p = base;
    for (const std::string& name : below) p += "/" + name;
    return p;
  }
};

std::string WithoutTrailingSlashes(std::string p) {
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p;  // "/" becomes the empty text, which joins as the root
}

// Whether `path`, or where it does not exist yet the nearest folder above it
// that does, belongs to the effective user, both as named and as reached.
// A path that can lead to no folder (a file or a loop of links on the way)
// is not the user's; one the system fails to tell of, or will not let this
// user look along, is an error, so that the data folder and the journals in
// it do not move elsewhere for a failing disk or a folder shut for a while.
Result<bool> BelongsToUser(std::string path) {
  const auto answer = [] {
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG
               ? Result<bool>(false)
               : Result<bool>(LastError());
  };
  for (;;) {
    struct stat named, reached;
    const std::string p = path.empty() ? "/" : path;
    if (::lstat(p.c_str(), &named) == 0) {
      if (named.st_uid != ::geteuid()) return false;
      if (::stat(p.c_str(), &reached) != 0) return answer();
      return reached.st_uid == ::geteuid();
    }
    if (errno != ENOENT || path.empty()) return answer();
    path.resize(path.rfind('/'));
  }
}

// The home folder that the user database names for the effective user.
Result<std::string> DatabaseHome() {
  Result<posix::UserEntry> user = posix::UserOf(::geteuid());
  if (!user) return user.error();
  if (user.value().home.empty() || user.value().home[0] != '/') return SystemError(ENOENT);
  return user.value().home;
}

// XDG_DATA_HOME, else HOME, where it is an absolute path of the effective
// user's own; else the user database's home. So root started with an
// ordinary user's environment (sudo -E, su without -) keeps to its own. The
// bytes of each variable as the system has them: FromUtf8 keeps any that are
// not UTF-8 as escapes, which ToUtf8 turns back into them.
Result<Location> Locate(const Environment& environment) {
  if (const std::string xdg = ToUtf8(environment.Get(u"XDG_DATA_HOME")); !xdg.empty() && xdg[0] == '/') {
    const std::string base = WithoutTrailingSlashes(xdg);
    const Result<bool> own = BelongsToUser(base);
    if (!own) return own.error();
    if (own.value()) return Location{base, {"quelbrin"}};
  }
  if (const std::string home = ToUtf8(environment.Get(u"HOME")); !home.empty() && home[0] == '/') {
    const std::string base = WithoutTrailingSlashes(home);
    const Result<bool> own = BelongsToUser(base);
    if (!own) return own.error();
    if (own.value()) return Location{base, {".local", "share", "quelbrin"}};
  }
  Result<std::string> home = DatabaseHome();
  if (!home) return home.error();
  return Location{WithoutTrailingSlashes(home.value()), {".local", "share", "quelbrin"}};
}

Error Untrusted(const trust::Node& node, const struct stat& st, const std::string& path, bool folder) {
  return posix::Refused(*trust::InUserData(node, path, folder), st.st_uid);
}

// The current folder, or empty where it cannot be found.
std::string CurrentFolder() {
  std::string folder(256, '\0');
  while (!::getcwd(folder.data(), folder.size())) {
    if (errno != ERANGE) return std::string();
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  return folder;
}

// The file that the symbolic link `path` names, from the link's folder where
// it names it relatively; none where `path` is no link, or where the link's
// text would not make one line of a message.
std::optional<std::string> LinkedFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;  // changed meanwhile
  target.resize(static_cast<std::size_t>(n));
  if (std::any_of(target.begin(), target.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    return std::nullopt;
  std::filesystem::path named(target);
  if (named.is_relative()) {
    // The folder as the system reaches it, so that a ".." of the link's
    // leads where the system goes.
    std::error_code failed;
    std::filesystem::path folder = std::filesystem::canonical(std::filesystem::path(path).parent_path(), failed);
    if (failed) folder = std::filesystem::path(path).parent_path();
    named = folder / named;
  }
  return named.lexically_normal().string();
}

}  // namespace

namespace sys {

Result<DataFolder> OpenDataFolder(bool make, const Environment& environment) {
  Result<Location> where = Locate(environment);
  if (!where) return where.error();
  Location location = std::move(where).value();
  // The base, or the nearest folder above it that exists: the rest is below.
  std::string top = location.base;
  std::vector<std::string> names = location.below;
  Fd at;
  struct stat st;
  for (;;) {
    at.Reset(::open(top.empty() ? "/" : top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.ok()) break;
    if (errno != ENOENT || top.empty()) return LastError();
    if (!make) return SystemError(ENOENT);
    const auto slash = top.rfind('/');
    names.insert(names.begin(), top.substr(slash + 1));
    top.resize(slash);
  }
  std::string path = top;
  for (const std::string& name : names) {
    path += "/" + name;
    if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return LastError();
      if (!make) return SystemError(ENOENT);
      if (::mkdirat(at.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return LastError();
      if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
    }
    const trust::Node node = posix::NodeOf(st);
    if (node.kind != trust::Node::Kind::Folder) return Untrusted(node, st, path, true);
    struct stat opened;
    Result<Fd> next = posix::EnterFolderAt(at.get(), name, st, opened);
    if (!next) return next.error();
    at = std::move(next).value();
    st = opened;
  }
  if (path.empty()) path = "/";
  DataFolder folder{posix::FolderOf(std::move(at), path), std::nullopt};
  if (std::optional<Error> refused = trust::InUserData(posix::NodeOf(st), path, true))
    folder.untrusted = posix::Refused(*refused, st.st_uid);
  if (make && folder.untrusted) return *folder.untrusted;
  return folder;
}

}  // namespace sys

std::u16string FullPath(const std::u16string& path) {
  // Folders are separated by backslashes on every system; POSIX reads
  // either as a slash.
  std::string p = posix::PosixPath(path);
  if (p.empty() || p.front() != '/') {
    const std::string folder = CurrentFolder();
    if (!folder.empty()) p = folder + (folder.back() == '/' ? "" : "/") + p;
  }
  if (const std::optional<std::string> named = LinkedFile(p)) p = *named;
  return FromUtf8(p);
}

Result<std::u16string> UserDataFolder(const Environment& environment) {
  Result<Location> where = Locate(environment);
  if (!where) return where.error();
  return FromUtf8(where.value().Path());
}

Result<std::u16string> MakeUserDataFolder(const Environment& environment) {
  Result<sys::DataFolder> folder = sys::OpenDataFolder(true, environment);
  if (!folder) return folder.error();
  return folder.value().folder.Path();
}

}  // namespace platform
