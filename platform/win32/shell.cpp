#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlobj.h>

#include <string>

#include "platform/administrator.h"
#include "platform/shell.h"
#include "platform/win32/dll_search.h"
#include "platform/win32/shell_call.h"
#include "platform/win32/win32_util.h"
#include "text/codepage.h"
#include "text/utf8.h"

namespace platform {
namespace win32 {

Result<ShellCall> ShellCallFor(std::u16string_view address, std::uintptr_t owner, Shell::Operation operation) {
  AnsiText file = UnicodeToAnsi(address);
  if (!file.ok()) return SystemError(ERROR_NO_UNICODE_TRANSLATION);
  if (operation == Shell::Operation::Open) return ShellCall{owner, "open", std::move(file.bytes), SW_SHOWNORMAL};
  return ShellCall{owner, "", std::move(file.bytes), SW_SHOW};
}

Status ChoosingShell::Open(std::u16string_view address, std::uintptr_t owner, Operation operation) {
  const Result<ShellCall> call = ShellCallFor(address, owner, operation);
  if (!call) return call.error();
  if (!ways_.Elevated()) return ways_.Execute(call.value());
  // Never opened here with the rights: only as the desktop's shell runs.
  if (Status opened = ways_.ThroughDesktop(address, call.value()); !opened)
    return InLaunch(opened.error(), {.kind = Launch::Kind::NoDesktopShell, .subject = ToUtf8(address)});
  return Done{};
}

}  // namespace win32

namespace {

// The service that names the desktop's top-level browser:
// {4C96BE40-915C-11CF-99D3-00AA004AE837}.
const GUID kTopLevelBrowser = {0x4c96be40, 0x915c, 0x11cf, {0x99, 0xd3, 0x00, 0xaa, 0x00, 0x4a, 0xe8, 0x37}};

// A COM interface pointer, released on every way out.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_) p_->Release();
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** put() { return &p_; }
  void** putVoid() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// A BSTR of `text`, freed on every way out.
class Bstr {
 public:
  explicit Bstr(std::u16string_view text)
      : b_(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()))) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(b_); }
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

VARIANT Text(const Bstr& b) {
  VARIANT v{};
  v.vt = VT_BSTR;
  v.bstrVal = b.get();
  return v;
}

VARIANT Number(long n) {
  VARIANT v{};
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}

// COM for this thread where it has none yet; the window's thread is an OLE
// apartment already.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

Error Failed(HRESULT hr) { return win32::SystemError(static_cast<DWORD>(hr)); }

class SystemWays final : public win32::ShellWays {
 public:
  bool Elevated() const override { return HasAdministratorRights(); }

  Status Execute(const win32::ShellCall& c) override {
    // shell32.dll is loaded from the system folder, and the function looked
    // up, on the first link only; later links reuse the address.
    if (!fn_) {
      HMODULE shell32 = win32::LoadSystemLibrary(L"shell32.dll");
      if (!shell32) return win32::LastError();
      fn_ = reinterpret_cast<ShellExecuteAFn>(reinterpret_cast<void*>(GetProcAddress(shell32, "ShellExecuteA")));
      if (!fn_) return win32::LastError();
    }
    fn_(reinterpret_cast<HWND>(c.owner), c.operation, c.file.c_str(), "", "", c.show);
    return Done{};
  }

  // The desktop's window among the shell's windows, its browser, the view
  // of the desktop folder, and that view's shell object, whose ShellExecute
  // the desktop's shell carries out in its own process.
  Status ThroughDesktop(std::u16string_view address, const win32::ShellCall& c) override {
    const ComScope com;
    Com<IShellWindows> windows;
    HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows, windows.putVoid());
    if (FAILED(hr)) return Failed(hr);
    VARIANT desktop = Number(CSIDL_DESKTOP), none{};
    long window = 0;
    Com<IDispatch> found;
    hr = windows->FindWindowSW(&desktop, &none, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, found.put());
    if (hr != S_OK || !found.get()) return Failed(FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    Com<IServiceProvider> services;
    if (FAILED(hr = found->QueryInterface(IID_IServiceProvider, services.putVoid()))) return Failed(hr);
    Com<IShellBrowser> browser;
    if (FAILED(hr = services->QueryService(kTopLevelBrowser, IID_IShellBrowser, browser.putVoid()))) return Failed(hr);
    Com<IShellView> view;
    if (FAILED(hr = browser->QueryActiveShellView(view.put()))) return Failed(hr);
    Com<IDispatch> background;
    if (FAILED(hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.putVoid()))) return Failed(hr);
    Com<IShellFolderViewDual> folderView;
    if (FAILED(hr = background->QueryInterface(IID_IShellFolderViewDual, folderView.putVoid()))) return Failed(hr);
    Com<IDispatch> application;
    if (FAILED(hr = folderView->get_Application(application.put()))) return Failed(hr);
    Com<IShellDispatch2> shell;
    if (FAILED(hr = application->QueryInterface(IID_IShellDispatch2, shell.putVoid()))) return Failed(hr);
    const Bstr file(address), empty(u""), operation(c.operation[0] ? u"open" : u"");
    hr = shell->ShellExecute(file.get(), Text(empty), Text(empty), Text(operation), Number(c.show));
    return FAILED(hr) ? Status(Failed(hr)) : Status(Done{});
  }

 private:
  using ShellExecuteAFn = HINSTANCE(WINAPI*)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT);
  ShellExecuteAFn fn_ = nullptr;
};

}  // namespace

Shell& SystemShell() {
  static SystemWays ways;
  static win32::ChoosingShell shell(ways);
  return shell;
}

}  // namespace platform
