#include <string>

#include "platform/shell.h"
#include "platform/win32/dll_search.h"
#include "platform/win32/win32_util.h"

namespace platform {
namespace {

using ShellExecuteAFn = HINSTANCE(WINAPI*)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT);

class ShellExecuteA final : public Shell {
 public:
  void Execute(std::uintptr_t owner, std::string_view operation, std::string_view file, std::string_view parameters,
               std::string_view directory, int show) override {
    // shell32.dll is loaded from the system folder, and the function looked
    // up, on the first link only; later links reuse the address.
    if (!fn_) {
      HMODULE shell32 = win32::LoadSystemLibrary(L"shell32.dll");
      if (!shell32) return;
      fn_ = reinterpret_cast<ShellExecuteAFn>(reinterpret_cast<void*>(GetProcAddress(shell32, "ShellExecuteA")));
      if (!fn_) return;
    }
    const std::string op(operation), address(file), params(parameters), dir(directory);
    fn_(reinterpret_cast<HWND>(owner), op.c_str(), address.c_str(), params.c_str(), dir.c_str(), show);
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
