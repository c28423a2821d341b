#include "ui/about/win32/about_dialog.h"

#include "resource_ids.h"

namespace ui::win32 {
namespace {

namespace id = frmAboutId;

constexpr wchar_t kClass[] = L"QuelbrinAbout";
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// The link pointer, loaded once for the program.
HCURSOR HandPointer() {
  static const HCURSOR hand = LoadCursorW(Instance(), MAKEINTRESOURCEW(IDC_LINK_POINTER));
  return hand;
}

}  // namespace

AboutDialog::AboutDialog(HWND main, platform::Shell& shell) : main_(main), form_(*this, shell) {
  const FormSpec& spec = frmAbout::Spec();
  const int dpi = DpiOf(main);
  Create(kClass, nullptr, kStyle, kExStyle, spec, main, dpi);
  linkFont_ = OwnFont(CreateFontAt(W(frmAbout::kLinkFace), frmAbout::kLinkPoints, frmAbout::kLinkCharset, true, dpi));
  for (const ControlSpec& row : spec.controls)
    if (row.kind == Kind::Link) SendMessageW(controls_.at(row.id), WM_SETFONT, reinterpret_cast<WPARAM>(linkFont_), FALSE);
  LayOutIn(spec, dpi);
  const int iconSize = Px(Find(spec, id::Image1)->place.width, dpi);
  SendMessageW(controls_.at(id::Image1), STM_SETICON,
               reinterpret_cast<WPARAM>(LoadImageW(Instance(), MAKEINTRESOURCEW(IDI_QUELBRIN), IMAGE_ICON, iconSize,
                                                   iconSize, LR_SHARED)),
               0);
  // The pointer is stored once, with the first link.
  pointers_[id::Label4] = HandPointer();
  RECT owner;
  GetWindowRect(main, &owner);
  CentreOn(hwnd_, owner);
  form_.Form_Load();
}

void AboutDialog::RunModal() {
  EnableWindow(main_, FALSE);
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  SetFocus(controls_.at(id::Command1));
  MSG msg;
  bool quit = false;
  while (!closed_ && !quit) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      quit = true;
      break;
    }
    Dispatch(msg);
  }
  // The main window is enabled again before the dialog goes, so that it,
  // not some other program's window, becomes the active one.
  EnableWindow(main_, TRUE);
  ShowWindow(hwnd_, SW_HIDE);
  SetActiveWindow(main_);
  if (quit) PostQuitMessage(static_cast<int>(msg.wParam));
}

HCURSOR AboutDialog::PointerOf(int control) const {
  const auto it = pointers_.find(control);
  return it == pointers_.end() ? nullptr : it->second;
}

LRESULT AboutDialog::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_CTLCOLORSTATIC: {
      const int control = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      const ControlSpec* row = Find(frmAbout::Spec(), control);
      if (!row || row->kind != Kind::Link) break;
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, kLinkBlue);  // a Windows colour: 0x00BBGGRR
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SETCURSOR:
      if (HCURSOR pointer = PointerOf(GetDlgCtrlID(reinterpret_cast<HWND>(wParam)))) {
        SetCursor(pointer);
        return TRUE;
      }
      break;
    case WM_CLOSE:  // the close box unloads the dialog as OK does
      form_.Command1_Click();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

void AboutDialog::OnCommand(int control, int code) {
  switch (control) {
    case IDOK:  // Enter, from the dialog keys: it presses the focused button
      if (GetFocus() == controls_.at(id::Command1)) SendMessageW(GetFocus(), BM_CLICK, 0, 0);
      return;
    case id::Command1: if (code == BN_CLICKED) form_.Command1_Click(); return;
    case id::Label4: if (code == STN_CLICKED) form_.Label4_Click(); return;
    case id::Label6: if (code == STN_CLICKED) form_.Label6_Click(); return;
    case id::Label8: if (code == STN_CLICKED) form_.Label8_Click(); return;
    default: return;  // IDCANCEL, from Esc: the dialog has no cancel button
  }
}

void AboutDialog::UseMainWindowIcon() {
  for (const WPARAM size : {ICON_BIG, ICON_SMALL}) {
    auto icon = SendMessageW(main_, WM_GETICON, size, 0);
    if (!icon) icon = static_cast<LRESULT>(GetClassLongPtrW(main_, size == ICON_BIG ? GCLP_HICON : GCLP_HICONSM));
    SendMessageW(hwnd_, WM_SETICON, size, icon);
  }
}

void AboutDialog::ShareCursor(int from, int to) { pointers_[to] = PointerOf(from); }

void AboutDialog::SetCaption(int control, std::u16string_view caption) {
  HWND label = controls_.at(control);
  const std::wstring text = W(caption);
  SetWindowTextW(label, text.c_str());
  FitToText(label);
}

std::u16string AboutDialog::Caption(int control) const { return TextOf(controls_.at(control)); }

std::uintptr_t AboutDialog::WindowHandle() const { return reinterpret_cast<std::uintptr_t>(hwnd_); }

void AboutDialog::Close() { closed_ = true; }

void AboutDialog::ShowMessage(std::u16string_view text) {
  const std::wstring body = W(text), title = W(frmAbout::Spec().caption);
  MessageBoxW(hwnd_, body.c_str(), title.c_str(), MB_OK | MB_ICONWARNING);
}

}  // namespace ui::win32
