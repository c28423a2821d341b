#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/utf8.h"

namespace platform {
namespace {

Error SystemError(int code) { return Error{code, std::strerror(code), code == EACCES || code == EPERM}; }

Result<std::string> DataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/quelbrin";
  const char* home = std::getenv("HOME");
  std::string base;
  if (home && home[0] == '/') {
    base = home;
  } else {
    // No usable HOME: the home folder the user database names.
    errno = 0;
    const struct passwd* pw = ::getpwuid(::geteuid());
    if (!pw || !pw->pw_dir || pw->pw_dir[0] != '/') return SystemError(errno ? errno : ENOENT);
    base = pw->pw_dir;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base == "/") base.clear();
  return base + "/.local/share/quelbrin";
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

}  // namespace

std::u16string FullPath(const std::u16string& path) {
  // Folders are separated by backslashes on every system; POSIX reads
  // either as a slash.
  if (!path.empty() && (path.front() == u'/' || path.front() == u'\\')) return path;
  const std::string folder = CurrentFolder();
  if (folder.empty()) return path;
  return FromUtf8(folder) + (folder.back() == '/' ? u"" : u"\\") + path;
}

Result<std::u16string> UserDataFolder() {
  Result<std::string> folder = DataFolder();
  if (!folder) return folder.error();
  return FromUtf8(folder.value());
}

Result<std::u16string> MakeUserDataFolder() {
  Result<std::string> folder = DataFolder();
  if (!folder) return folder.error();
  const std::string& p = folder.value();
  // Each missing folder from the top down, as mkdir -p does.
  for (std::size_t at = 1; at <= p.size(); ++at) {
    if (at < p.size() && p[at] != '/') continue;
    const std::string part = p.substr(0, at);
    if (::mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return SystemError(errno);
  }
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return SystemError(errno);
  if (!S_ISDIR(st.st_mode)) return SystemError(ENOTDIR);
  return FromUtf8(p);
}

}  // namespace platform
