#include "platform/administrator.h"

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/posix/child_process.h"
#include "platform/posix/posix_util.h"

namespace platform {
namespace {

// How many threads this process runs, as the kernel counts them; 0 where
// /proc cannot tell.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return 0;
}

Error Refused(Launch launch) { return InLaunch(posix::SystemError(EINVAL), std::move(launch)); }

}  // namespace

bool HasAdministratorRights() { return ::geteuid() == 0; }

Status ConfineAdministratorWindow() {
  if (!HasAdministratorRights()) return Done{};
  // Setting a variable races reading one in another thread.
  if (ThreadCount() > 1) return Refused({.kind = Launch::Kind::OtherThreads});
  const std::vector<std::string> given = posix::WholeEnvironment();
  for (const std::string& entry : given) {
    const std::string_view value = std::string_view(entry).substr(entry.find('=') + 1);
    if (entry.rfind("QT_QPA_PLATFORM=", 0) == 0 && !value.empty() && !posix::IsRootsPlatform(value, given))
      return Refused({.kind = Launch::Kind::PlatformRefused, .subject = std::string(value)});
  }
  if (Status replaced = posix::ReplaceEnvironment(posix::AdministratorEnvironment(given)); !replaced) return replaced;
  RequireSecurePaths();
  return Done{};
}

}  // namespace platform
