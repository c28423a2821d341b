// The helper's start-up on POSIX.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/elevation/helper_service.h"
#include "platform/file.h"
#include "platform/posix/child_process.h"
#include "platform/posix/posix_util.h"

namespace platform::helper {

Result<std::u16string> SystemHostsFile() { return std::u16string(u"/etc/hosts"); }

Status ConfineHelper() {
  // The effective user's home from the user database: where its data folder
  // lies, whatever its caller's HOME was.
  std::vector<char> buffer(16384);
  passwd entry{}, *found = nullptr;
  if (const int e = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found); e != 0 || !found)
    return posix::SystemError(e != 0 ? e : ENOENT);
  const std::string home = entry.pw_dir;
  std::string path;
  for (const std::string& folder : posix::SystemFolders()) path += (path.empty() ? "" : ":") + folder;
  if (::clearenv() != 0 || ::setenv("PATH", path.c_str(), 1) != 0 || ::setenv("HOME", home.c_str(), 1) != 0 ||
      ::setenv("LANG", "C.UTF-8", 1) != 0)
    return posix::LastError();
  ::umask(022);
  if (::chdir("/") != 0) return posix::LastError();
  RequireSecurePaths();
  return Done{};
}

}  // namespace platform::helper
