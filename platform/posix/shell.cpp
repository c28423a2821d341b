#include "platform/shell.h"

#include <unistd.h>

#include <string>

#include "platform/posix/child_process.h"
#include "text/utf8.h"

namespace platform {
namespace {

class XdgOpen final : public Shell {
 public:
  Status Open(std::u16string_view address, std::uintptr_t, Operation) override {
    // With root's rights a link opens nothing: the handler would be the
    // user's browser or mail program, run as root on the user's display.
    if (::geteuid() == 0) return Done{};
    const Result<std::string> program = posix::FindProgram("xdg-open");
    if (!program) return Done{};
    // The user's own program, for the user: it gets the whole environment
    // (the desktop, the session bus, the browser of the user's choice).
    Result<posix::Child> child =
        posix::Child::Start({program.value(), ToUtf8(address)}, posix::Stdio{}, posix::WholeEnvironment());
    if (!child) return child.error();
    // Never waited for: reaped whenever it ends.
    child.value().Release();
    return Done{};
  }
};

}  // namespace

Shell& SystemShell() {
  static XdgOpen shell;
  return shell;
}

}  // namespace platform
