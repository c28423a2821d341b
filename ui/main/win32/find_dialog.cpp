#include "ui/main/win32/find_dialog.h"

namespace ui::win32 {
namespace {

namespace id = frmFindId;

constexpr wchar_t kClass[] = L"QuelbrinFind";
// Not WS_CLIPCHILDREN: a group box draws only its edge and caption, and
// leaves its inside to the window beneath, which would not paint there.
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
}  // namespace

FindDialog::FindDialog(HWND main, FindTarget& target, std::function<void()> onClosed)
    : main_(main), onClosed_(std::move(onClosed)), form_(*this, target) {
  const FormSpec& spec = frmFind::Spec();
  const int dpi = DpiOf(main);
  Create(kClass, nullptr, kStyle, kExStyle, spec, main, dpi);
  // Enter finds, as the window's default button.
  SetWindowLongPtrW(controls_.at(id::Command1), GWL_STYLE,
                    GetWindowLongPtrW(controls_.at(id::Command1), GWL_STYLE) | BS_DEFPUSHBUTTON);
  LayOutIn(spec, dpi);
  RECT owner;
  GetWindowRect(main, &owner);
  CentreOn(hwnd_, owner);
}

void FindDialog::Show(std::u16string_view what) {
  form_.Form_Load(what);
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  HWND text = controls_.at(id::Text1);
  SetFocus(text);
  SendMessageW(text, EM_SETSEL, 0, -1);
}

LRESULT FindDialog::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case DM_GETDEFID:
      return MAKELRESULT(id::Command1, DC_HASDEFID);
    case WM_CLOSE:  // the close box cancels, as the cancel button does
      form_.Command2_Click();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

void FindDialog::OnCommand(int control, int code) {
  switch (control) {
    case IDOK:  // Enter on a button presses it
      if (GetFocus() == controls_.at(id::Command2)) form_.Command2_Click();
      else form_.Command1_Click();
      return;
    case IDCANCEL:  // Esc
      form_.Command2_Click();
      return;
    case id::Command1: if (code == BN_CLICKED) form_.Command1_Click(); return;
    case id::Command2: if (code == BN_CLICKED) form_.Command2_Click(); return;
    case id::Text1: if (code == EN_CHANGE) form_.Text1_Change(); return;
    default: return;
  }
}

std::u16string FindDialog::Text(int control) const { return TextOf(controls_.at(control)); }

void FindDialog::SetText(int control, std::u16string_view text) {
  const std::wstring t = W(text);
  SetWindowTextW(controls_.at(control), t.c_str());
}

bool FindDialog::Checked(int control) const {
  return SendMessageW(controls_.at(control), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void FindDialog::SetChecked(int control, bool checked) {
  SendMessageW(controls_.at(control), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void FindDialog::SetEnabled(int control, bool enabled) { EnableWindow(controls_.at(control), enabled); }

void FindDialog::Close() {
  // The window goes now; the object, once the message that closed it is done.
  DestroyNow();
  SetActiveWindow(main_);
  if (onClosed_) onClosed_();
}

}  // namespace ui::win32
