// The hosts box on Windows: Scintilla's own Win32 control, set up as a plain
// multi-line text box, with a text box's keys on a form: Tab and Shift+Tab
// leave it, Ctrl+Tab types a TAB, Enter types a line end. The control is
// subclassed, its class being Scintilla's; an exception from the box's own
// handling stops at its procedure and is shown by ReportUnexpectedFailure.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "ui/main/scintilla_box.h"

namespace ui::win32 {

class HostsBox : public ScintillaBox {
 public:
  HostsBox() = default;
  HostsBox(const HostsBox&) = delete;
  HostsBox& operator=(const HostsBox&) = delete;

  // Makes the control, as child `id` of `parent`.
  HWND Create(HWND parent, int id);
  HWND hwnd() const { return hwnd_; }

  // The font and colours of the system's text boxes.
  void SetLook(HFONT font, int dpi);

  // As ScintillaBox's, with the scroll bars drawn with the next paint, and
  // only where they changed.
  void Replace(std::size_t from, std::size_t to, std::string_view bytes);
  void CaretToEnd();

  std::intptr_t Send(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) override;
  int LoaderAddData(void* loader, std::string_view piece) override;
  int LoaderRelease(void* loader) override;
  void* LoaderToDocument(void* loader) override;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void ShowContextMenu(LPARAM at);
  // Puts back a scroll bar that Scintilla took away, disabled.
  void KeepBothScrollBars();
  class BarsHeld;

  HWND hwnd_ = nullptr;
  WNDPROC scintillaProc_ = nullptr;
  using Direct = std::intptr_t (*)(std::intptr_t, unsigned, std::uintptr_t, std::intptr_t);
  Direct direct_ = nullptr;
  std::intptr_t directPointer_ = 0;
};

}  // namespace ui::win32
