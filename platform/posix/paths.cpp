#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/utf8.h"

namespace platform {
namespace {

Error SystemError(int code) { return Error{code, std::strerror(code), code == EACCES || code == EPERM}; }

Result<std::string> DataFolder(const Environment& environment) {
  // The bytes of each variable as the system has them: FromUtf8 keeps any
  // that are not UTF-8 as escapes, which ToUtf8 turns back into them.
  const std::string xdg = ToUtf8(environment.Get(u"XDG_DATA_HOME"));
  if (!xdg.empty() && xdg[0] == '/') return xdg + "/quelbrin";
  const std::string home = ToUtf8(environment.Get(u"HOME"));
  std::string base;
  if (!home.empty() && home[0] == '/') {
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

}  // namespace

Result<std::u16string> UserDataFolder(const Environment& environment) {
  Result<std::string> folder = DataFolder(environment);
  if (!folder) return folder.error();
  return FromUtf8(folder.value());
}

Result<std::u16string> MakeUserDataFolder(const Environment& environment) {
  Result<std::string> folder = DataFolder(environment);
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
