// What ShellExecuteA is handed to open an address.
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

}  // namespace platform::win32
