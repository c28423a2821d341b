// The About dialog on Windows: the controls of frmAbout's table on plain
// Win32 controls, each event handed to frmAbout. Modal: the main window
// takes no input while it is open.
#pragma once

#include <map>

#include "platform/shell.h"
#include "ui/about/frmAbout.h"
#include "ui/win32/forms.h"

namespace ui::win32 {

class AboutDialog : public FormWindow, public AboutView {
 public:
  // `main` is the main window: the dialog centres on it and takes its icon.
  AboutDialog(HWND main, platform::Shell& shell = platform::SystemShell());
  AboutDialog(const AboutDialog&) = delete;
  AboutDialog& operator=(const AboutDialog&) = delete;

  // Shows the dialog and returns once it is closed.
  void RunModal();

  HCURSOR PointerOf(int id) const;

  // AboutView
  void UseMainWindowIcon() override;
  void ShareCursor(int from, int to) override;
  void SetCaption(int id, std::u16string_view caption) override;
  std::u16string Caption(int id) const override;
  std::uintptr_t WindowHandle() const override;
  void Close() override;
  void ShowMessage(std::u16string_view text) override;

 private:
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnCommand(int id, int code);

  HWND main_;
  HFONT linkFont_ = nullptr;
  std::map<int, HCURSOR> pointers_;
  bool closed_ = false;
  frmAbout form_;
};

}  // namespace ui::win32
