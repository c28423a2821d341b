// Start-up on Windows: the main window is the program.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <cstdlib>

#include "platform/elevate.h"
#include "ui/main/win32/main_window.h"
#include "ui/win32/forms.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Started again as administrator: the hosts file of the instance before.
  if (!platform::TakeHandOver(__argc, __argv)) return 2;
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
  platform::ReportStarted();
  return ui::win32::RunMessageLoop();
}
