// Opening an address with the handler the system has registered for it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/result.h"

namespace platform {

class Shell {
 public:
  // How the handler is asked, as the Windows shell takes it.
  enum class Operation {
    Open,     // the "open" operation, its window shown normally
    Default,  // the handler's own default operation, its window shown as it is
  };

  virtual ~Shell() = default;
  // Opens `address` for the window `owner` (0: for none) and returns without
  // waiting for the handler. Fails only where the address cannot be handed
  // on, and nothing is opened then: on Windows, where a character of it has
  // no form in the ANSI code page, and, with administrator rights, where the
  // desktop's shell could not be asked (Launch::Kind::NoDesktopShell, with
  // the system's reason). Whether a handler took it is not reported: when
  // nothing can open the address, nothing happens.
  virtual Status Open(std::u16string_view address, std::uintptr_t owner, Operation operation) = 0;
};

// Windows: ShellExecuteA of shell32.dll, loaded from the system folder, with
// the address in the ANSI code page. With administrator rights, never that:
// the handler would run with them, and an elevated process takes handlers
// from the user's own part of the registry too (HKCU\Software\Classes),
// which any program of the user's may write. The desktop's shell, which
// runs as the user who logged on without them, opens it instead
// (IShellDispatch2::ShellExecute of its folder view). POSIX: xdg-open from /usr/bin (or
// /usr/sbin, /bin, /sbin), started with the address (in UTF-8) as its only
// argument; with root's rights, nothing.
Shell& SystemShell();

}  // namespace platform
