#include "platform/shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/posix/posix_util.h"
#include "platform/utf8.h"

namespace platform {
namespace {

class XdgOpen final : public Shell {
 public:
  Status Open(std::u16string_view address, std::uintptr_t, Operation) override {
    const std::string bytes = ToUtf8(address);
    char program[] = "xdg-open";
    char* const argv[] = {program, const_cast<char*>(bytes.c_str()), nullptr};
    // Started through an intermediate child that exits at once, so the
    // handler is never waited for and leaves no zombie behind.
    const pid_t child = ::fork();
    if (child < 0) return posix::LastError();
    if (child == 0) {
      if (::fork() == 0) {
        ::execvp(program, argv);
        ::_exit(127);
      }
      ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return Done{};
  }
};

}  // namespace

Shell& SystemShell() {
  static XdgOpen shell;
  return shell;
}

}  // namespace platform
