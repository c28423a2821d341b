// Start-up on Windows: the main window is the program, or, started with
// "--helper" through the elevation prompt by a window of its own, the
// windowless helper that writes the system's hosts file for that window.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "platform/administrator.h"
#include "platform/dll_search.h"
#include "platform/elevate.h"
#include "platform/elevation/helper_service.h"
#include "platform/helper_channel.h"
#include "platform/memory.h"
#include "platform/name_cache.h"
#include "ui/main/win32/main_window.h"
#include "ui/win32/forms.h"

namespace {

// The helper: no window, no message loop, no control registered. Its own
// environment and folder first, then the window's pipe, checked, then its
// requests until the window closes its end. Shows nothing: a refusal ends it
// with status 2, which the window words.
int RunHelper() {
  if (!platform::helper::ConfineHelper()) return 2;
  platform::Result<std::unique_ptr<platform::ByteChannel>> channel = platform::ConnectToWindow();
  if (!channel) return 2;
  const platform::Result<std::u16string> hosts = platform::helper::SystemHostsFile();
  if (!hosts) return 2;
  const platform::Status ended = platform::helper::Serve(*channel.value(), hosts.value(), platform::SystemNameCache());
  // The window closing its end is the usual way out.
  return ended || static_cast<DWORD>(ended.error().code) == ERROR_BROKEN_PIPE ? 0 : 1;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Before anything can load a DLL: from the system folder only.
  platform::LimitLibrarySearch();
  platform::ApplyProcessSettings();  // before any thread starts, in both modes
  if (platform::AsksForHelper()) return RunHelper();
  // Started elevated ("Run as administrator"): the hosts file only through
  // a secure path. Nothing is refused here on Windows.
  (void)platform::ConfineAdministratorWindow();
  // First: the command line (the system's own, in full), which must be
  // empty otherwise.
  if (const platform::Status started = platform::StartUp(__argc, __argv); !started) {
    const std::wstring text = ui::win32::W(frmMain::CommandLineRefused(started.error()));
    const std::wstring title = ui::win32::W(frmMain::Spec().caption);
    MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
    return 2;
  }
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  // The windows' thread is an OLE apartment: drag and drop in the hosts box
  // and what screen readers ask of the controls go through it.
  const HRESULT ole = OleInitialize(nullptr);
  struct OleEnd {
    HRESULT ole;
    ~OleEnd() {
      if (SUCCEEDED(ole)) OleUninitialize();
    }
  } oleEnd{ole};
  ui::win32::MainWindow window;
  if (!window.form().Form_Load()) return 1;
  return ui::win32::RunMessageLoop();
}
