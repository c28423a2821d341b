#include "platform/posix/walk.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

#include "platform/file.h"

namespace platform::posix {
namespace {

constexpr int kMostLinks = 40;  // as the kernel follows at most

// The names of `path` in order, without empty ones and ".".
void PushNames(std::string_view path, std::deque<std::string>& names) {
  std::deque<std::string> mine;
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(at, end - at);
    if (!name.empty() && name != ".") mine.emplace_back(name);
    at = end + 1;
  }
  names.insert(names.begin(), mine.begin(), mine.end());
}

Result<std::string> CurrentFolder() {
  std::string path(PATH_MAX, '\0');
  while (!::getcwd(path.data(), path.size())) {
    if (errno != ERANGE) return LastError();
    path.resize(path.size() * 2);
  }
  path.resize(std::char_traits<char>::length(path.c_str()));
  return path;
}

Result<std::string> ReadLinkAt(int at, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(at, name.c_str(), target.data(), target.size());
    if (n < 0) return LastError();
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::string Parent(const std::string& folder) {
  const auto slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// The rules' word on what is found at `path`, where secure paths are required.
Status Check(const struct stat& st, const std::string& path) {
  if (!SecurePathsRequired()) return Done{};
  if (std::optional<Error> refused = trust::OnSecurePath(NodeOf(st), path)) return Refused(*refused, st.st_uid);
  return Done{};
}

// Whether others may add names to the folder `st` describes, which the rules
// let pass where it is sticky.
bool OpenToOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Whether the rules refuse the folder where the way ends: the file's own
// folder takes new names (the file's swap and copies, or the file itself
// where it does not exist yet), which others must not be able to take first.
bool RefusedAtTheEnd(bool shared) { return shared && SecurePathsRequired(); }

}  // namespace

trust::Node NodeOf(const struct stat& st) {
  trust::Node node;
  node.kind = S_ISDIR(st.st_mode)   ? trust::Node::Kind::Folder
              : S_ISLNK(st.st_mode) ? trust::Node::Kind::Link
              : S_ISREG(st.st_mode) ? trust::Node::Kind::File
                                    : trust::Node::Kind::Other;
  node.ownerIsAdministrator = st.st_uid == 0;
  node.ownerIsUser = st.st_uid == ::geteuid();
  // With an ACL the group bits are its mask: a named user or group that may
  // write shows there.
  node.othersMayWrite = !S_ISLNK(st.st_mode) && OpenToOthers(st);
  node.sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
  return node;
}

Result<UserEntry> UserOf(uid_t uid) {
  std::vector<char> buffer(1024);
  struct passwd pw;
  struct passwd* found = nullptr;
  int e;
  while ((e = ::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (e != 0) return SystemError(e);
  if (!found) return SystemError(ENOENT);
  return UserEntry{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
}

std::string OwnerName(uid_t uid) {
  const Result<UserEntry> user = UserOf(uid);
  return user && !user.value().name.empty() ? user.value().name : std::to_string(uid);
}

Error Refused(Error refusal, uid_t owner) {
  if (refusal.refusal.why == Refusal::Why::Owner) refusal.refusal.owner = OwnerName(owner);
  return refusal;
}

Result<Fd> OpenFolderAt(int at, const std::string& name, struct stat& st) {
  Fd fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
#ifdef O_PATH
  if (!fd.ok() && errno == EACCES) fd.Reset(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
#endif
  if (!fd.ok()) return LastError();
  if (::fstat(fd.get(), &st) != 0) return LastError();
  return fd;
}

Result<Fd> EnterFolderAt(int at, const std::string& name, const struct stat& looked, struct stat& st) {
  Result<Fd> fd = OpenFolderAt(at, name, st);
  if (fd && (st.st_dev != looked.st_dev || st.st_ino != looked.st_ino)) return SystemError(EAGAIN);
  return fd;
}

Result<Place> Walk(const std::string& path) {
  std::string start = path;
  if (start.empty() || start[0] != '/') {
    Result<std::string> here = CurrentFolder();
    if (!here) return here.error();
    start = here.value() + "/" + start;
  }
  std::deque<std::string> names;
  PushNames(start, names);

  struct stat st;
  Result<Fd> root = OpenFolderAt(AT_FDCWD, "/", st);
  if (!root) return root.error();
  if (Status checked = Check(st, "/"); !checked) return checked.error();
  Fd at = std::move(root).value();
  std::string folder = "/";
  bool shared = OpenToOthers(st);  // others may add names to `at` (sticky, or it was refused)
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    if (name == "..") {
      Result<Fd> up = OpenFolderAt(at.get(), "..", st);
      if (!up) return up.error();
      folder = Parent(folder);
      if (Status checked = Check(st, folder); !checked) return checked.error();
      at = std::move(up).value();
      shared = OpenToOthers(st);
      continue;
    }
    const std::string here = Join(folder, name);
    if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !names.empty()) return LastError();
      if (RefusedAtTheEnd(shared)) return trust::StickyEnd(folder);
      Place place;
      place.folder = std::move(at);
      place.folderPath = folder;
      place.name = name;
      return place;  // a file that does not exist yet
    }
    if (Status checked = Check(st, here); !checked) return checked.error();
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMostLinks) return SystemError(ELOOP);
      Result<std::string> target = ReadLinkAt(at.get(), name);
      if (!target) return target.error();
      if (target.value().empty()) return SystemError(ENOENT);
      PushNames(target.value(), names);
      if (target.value()[0] == '/') {
        Result<Fd> top = OpenFolderAt(AT_FDCWD, "/", st);
        if (!top) return top.error();
        at = std::move(top).value();
        folder = "/";
        shared = OpenToOthers(st);
      }
      continue;
    }
    if (names.empty()) {
      if (RefusedAtTheEnd(shared)) return trust::StickyEnd(folder);
      Place place;
      place.folder = std::move(at);
      place.folderPath = folder;
      place.name = name;
      place.exists = true;
      place.st = st;
      return place;
    }
    if (!S_ISDIR(st.st_mode)) return SystemError(ENOTDIR);
    struct stat opened;
    Result<Fd> next = EnterFolderAt(at.get(), name, st, opened);  // what was checked is what is held
    if (!next) return next.error();
    at = std::move(next).value();
    folder = here;
    shared = OpenToOthers(opened);
  }
  // The path names the root itself.
  return SystemError(EISDIR);
}

}  // namespace platform::posix
