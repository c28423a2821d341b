// Handing an address to the handler the system has registered for it.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// ShellExecuteA's arguments, in its order; the texts are in the ANSI code
// page. The result is not reported: when nothing can open the address,
// nothing happens.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual void Execute(std::uintptr_t owner, std::string_view operation, std::string_view file,
                       std::string_view parameters, std::string_view directory, int show) = 0;
};

// Windows: ShellExecuteA of shell32.dll, loaded from the system folder.
// POSIX: xdg-open from /usr/bin (or /usr/sbin, /bin, /sbin), started with the
// address as its only argument, without waiting for it; with root's rights,
// nothing.
Shell& SystemShell();

}  // namespace platform
