#include <string>

#include "platform/codepage.h"
#include "platform/shell.h"
#include "platform/win32/dll_search.h"
#include "platform/win32/shell_call.h"
#include "platform/win32/win32_util.h"

namespace platform {
namespace win32 {

Result<ShellCall> ShellCallFor(std::u16string_view address, std::uintptr_t owner, Shell::Operation operation) {
  AnsiText file = UnicodeToAnsi(address);
  if (!file.ok()) return SystemError(ERROR_NO_UNICODE_TRANSLATION);
  if (operation == Shell::Operation::Open) return ShellCall{owner, "open", std::move(file.bytes), SW_SHOWNORMAL};
  return ShellCall{owner, "", std::move(file.bytes), SW_SHOW};
}

}  // namespace win32

namespace {

using ShellExecuteAFn = HINSTANCE(WINAPI*)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT);

class ShellExecuteA final : public Shell {
 public:
  Status Open(std::u16string_view address, std::uintptr_t owner, Operation operation) override {
    const Result<win32::ShellCall> call = win32::ShellCallFor(address, owner, operation);
    if (!call) return call.error();
    // shell32.dll is loaded from the system folder, and the function looked
    // up, on the first link only; later links reuse the address.
    if (!fn_) {
      HMODULE shell32 = win32::LoadSystemLibrary(L"shell32.dll");
      if (!shell32) return win32::LastError();
      fn_ = reinterpret_cast<ShellExecuteAFn>(reinterpret_cast<void*>(GetProcAddress(shell32, "ShellExecuteA")));
      if (!fn_) return win32::LastError();
    }
    const win32::ShellCall& c = call.value();
    fn_(reinterpret_cast<HWND>(c.owner), c.operation, c.file.c_str(), "", "", c.show);
    return Done{};
  }

 private:
  ShellExecuteAFn fn_ = nullptr;
};

}  // namespace

Shell& SystemShell() {
  static ShellExecuteA shell;
  return shell;
}

}  // namespace platform
