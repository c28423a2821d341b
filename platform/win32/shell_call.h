// What ShellExecuteA is handed to open an address, and the choice of the
// way it is opened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/shell.h"

namespace platform::win32 {

struct ShellCall {
  std::uintptr_t owner;   // the window, or 0
  const char* operation;  // "open", or empty text for the handler's default
  std::string file;       // the address, in the ANSI code page
  int show;               // SW_SHOWNORMAL with "open", SW_SHOW with the default
};

// The call for `address`. Fails, with ERROR_NO_UNICODE_TRANSLATION, where a
// character of the address has no form in the ANSI code page.
Result<ShellCall> ShellCallFor(std::u16string_view address, std::uintptr_t owner, Shell::Operation operation);

// The ways of opening an address on Windows, apart from the choice between
// them (ChoosingShell), so that the choice can be tried on fakes.
class ShellWays {
 public:
  virtual ~ShellWays() = default;
  // Whether this process runs with administrator rights.
  virtual bool Elevated() const = 0;
  // ShellExecuteA in this process: the handler gets this process's rights.
  virtual Status Execute(const ShellCall& call) = 0;
  // The desktop's shell, asked to open `address` as `call` says: the
  // handler runs as that shell does, as the user who logged on, without
  // administrator rights. Fails where there is no such shell (no desktop,
  // or another program in its place) or it refused, with the system's reason.
  virtual Status ThroughDesktop(std::u16string_view address, const ShellCall& call) = 0;
};

// The shell of platform/shell.h over `ways`: without administrator rights
// Execute(); with them ThroughDesktop() alone, its failure marked
// Launch::Kind::NoDesktopShell with the address.
class ChoosingShell final : public Shell {
 public:
  explicit ChoosingShell(ShellWays& ways) : ways_(ways) {}
  Status Open(std::u16string_view address, std::uintptr_t owner, Operation operation) override;

 private:
  ShellWays& ways_;
};

}  // namespace platform::win32
