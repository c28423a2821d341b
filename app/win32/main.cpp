// Start-up on Windows: the main window is the program.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <cstdlib>
#include <string>

#include "platform/elevate.h"
#include "platform/win32/dll_search.h"
#include "ui/main/win32/main_window.h"
#include "ui/win32/forms.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Before anything can load a DLL: from the system folder only.
  platform::win32::LimitDllSearch();
  // First: the command line (the system's own, in full), which must be
  // empty.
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
