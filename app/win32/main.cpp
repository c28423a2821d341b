// Start-up on Windows: the main window is the program.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>

#include "platform/elevate.h"
#include "platform/win32/dll_search.h"
#include "ui/main/win32/main_window.h"
#include "ui/win32/forms.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Before anything can load a DLL: from the system folder only.
  platform::win32::LimitDllSearch();
  // Started again as administrator: the hosts file of the instance before.
  if (!platform::TakeHandOver(__argc, __argv)) return 2;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  ui::win32::MainWindow window;
  if (!window.form().Form_Load()) return 1;
  platform::ReportStarted();
  return ui::win32::RunMessageLoop();
}
