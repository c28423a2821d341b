// Start-up of quelbrin-helper, the Linux helper that writes the system's
// hosts file with root's rights for the window: pkexec starts it, with the
// window's pipes as its stdin and stdout. Standard C++, the system's own
// API and platform/ only: no toolkit, display, session bus, fonts or locale
// files.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/elevation/helper_service.h"
#include "platform/memory.h"
#include "platform/name_cache.h"
#include "platform/posix/pipe_channel.h"

namespace {

int Refuse(const char* why, const platform::Error& e = {}) {
  std::fprintf(stderr, "quelbrin-helper: %s%s%s\n", why, e.reason.empty() ? "" : ": ", e.reason.c_str());
  return 2;
}

}  // namespace

int main(int argc, char*[]) {
  platform::ApplyProcessSettings();  // before any thread starts
  // Its command line is its name alone.
  if (argc != 1) return Refuse("takes no argument; Quelbrin starts it through pkexec");
  if (const platform::Status confined = platform::helper::ConfineHelper(); !confined)
    return Refuse("cannot set up its own environment", confined.error());
  ::signal(SIGPIPE, SIG_IGN);
  // The window's pipes, kept away from the standard descriptors: nothing
  // that writes to stdout can reach the window's channel.
  const int in = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (in < 0 || out < 0 || null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
    return Refuse("cannot take over its channel");
  ::close(null);
  platform::posix::PipeChannel channel{platform::posix::Fd(in), platform::posix::Fd(out)};
  const platform::Result<std::u16string> hosts = platform::helper::SystemHostsFile();
  if (!hosts) return Refuse("cannot find the system's hosts file", hosts.error());
  const platform::Status ended = platform::helper::Serve(channel, hosts.value(), platform::SystemNameCache());
  // The window closing its end is the usual way out.
  return ended || ended.error().code == EPIPE ? 0 : 1;
}
