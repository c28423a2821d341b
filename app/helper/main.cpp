// Start-up of quelbrin-helper, the Linux helper that writes the system's
// hosts file with root's rights for the window: pkexec starts it, with the
// window's pipes as its stdin and stdout. Standard C++, the system's own
// API and platform/ only: no toolkit, display, session bus, fonts or locale
// files.
#include <signal.h>

#include <cerrno>
#include <cstdio>

#include "platform/elevation/helper_service.h"
#include "platform/helper_channel.h"
#include "platform/memory.h"
#include "platform/name_cache.h"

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
  platform::Result<std::unique_ptr<platform::ByteChannel>> channel = platform::ConnectToWindow();
  if (!channel) return Refuse("cannot take over its channel");
  const platform::Result<std::u16string> hosts = platform::helper::SystemHostsFile();
  if (!hosts) return Refuse("cannot find the system's hosts file", hosts.error());
  const platform::Status ended = platform::helper::Serve(*channel.value(), hosts.value(), platform::SystemNameCache());
  // The window closing its end is the usual way out.
  return ended || ended.error().code == EPIPE ? 0 : 1;
}
