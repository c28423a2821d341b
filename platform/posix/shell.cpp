#include "platform/shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/codepage.h"
#include "platform/utf8.h"

namespace platform {
namespace {

class XdgOpen final : public Shell {
 public:
  void Execute(std::uintptr_t, std::string_view, std::string_view file, std::string_view, std::string_view,
               int) override {
    const std::string address = ToUtf8(AnsiToUnicode(file));
    char program[] = "xdg-open";
    char* const argv[] = {program, const_cast<char*>(address.c_str()), nullptr};
    // Started through an intermediate child that exits at once, so the
    // handler is never waited for and leaves no zombie behind.
    const pid_t child = ::fork();
    if (child == 0) {
      if (::fork() == 0) {
        ::execvp(program, argv);
        ::_exit(127);
      }
      ::_exit(0);
    }
    if (child > 0) ::waitpid(child, nullptr, 0);
  }
};

}  // namespace

Shell& SystemShell() {
  static XdgOpen shell;
  return shell;
}

}  // namespace platform
