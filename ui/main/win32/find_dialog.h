// The find window on Windows: the controls of frmFind's table on plain
// Win32 controls, each event handed to frmFind. Modeless, owned by the main
// window.
#pragma once

#include "ui/main/frmFind.h"
#include "ui/win32/forms.h"

namespace ui::win32 {

class FindDialog : public FormWindow, public FindView {
 public:
  // `onClosed` runs, after the window has gone, when it is closed.
  FindDialog(HWND main, FindTarget& target, std::function<void()> onClosed);
  FindDialog(const FindDialog&) = delete;
  FindDialog& operator=(const FindDialog&) = delete;

  // Fills the window in, shows it and puts the focus in the text sought.
  void Show(std::u16string_view what);

  // FindView
  std::u16string Text(int id) const override;
  void SetText(int id, std::u16string_view text) override;
  bool Checked(int id) const override;
  void SetChecked(int id, bool checked) override;
  void SetEnabled(int id, bool enabled) override;
  void Close() override;

 private:
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnCommand(int id, int code);

  HWND main_;
  std::function<void()> onClosed_;
  frmFind form_;
};

}  // namespace ui::win32
