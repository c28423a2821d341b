#include "platform/shell.h"

#include <unistd.h>

#include <string>

#include "platform/codepage.h"
#include "platform/posix/child_process.h"
#include "platform/utf8.h"

namespace platform {
namespace {

class XdgOpen final : public Shell {
 public:
  void Execute(std::uintptr_t, std::string_view, std::string_view file, std::string_view, std::string_view,
               int) override {
    // With root's rights a link opens nothing: the handler would be the
    // user's browser or mail program, run as root on the user's display.
    if (::geteuid() == 0) return;
    const Result<std::string> program = posix::FindProgram("xdg-open");
    if (!program) return;
    // The user's own program, for the user: it gets the whole environment
    // (the desktop, the session bus, the browser of the user's choice).
    Result<posix::Child> child = posix::Child::Start({program.value(), ToUtf8(AnsiToUnicode(file))}, posix::Stdio{},
                                                     posix::WholeEnvironment());
    // Never waited for: reaped whenever it ends.
    if (child) child.value().Release();
  }
};

}  // namespace

Shell& SystemShell() {
  static XdgOpen shell;
  return shell;
}

}  // namespace platform
