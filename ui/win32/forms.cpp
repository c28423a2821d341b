#include "ui/win32/forms.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ui/unexpected.h"
#include "ui/win32/accessibility.h"

namespace ui::win32 {
namespace {

// Functions of newer systems, looked up where they exist so that the
// program still starts where they do not.
template <typename F>
F User32(const char* name) {
  static HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

constexpr wchar_t kFormProperty[] = L"Quelbrin.Form";

bool IsWordCharacter(wchar_t c) { return c > L' ' && c < 0x80; }

// Characters that never begin a line.
bool IsClosing(wchar_t c) { return std::wstring_view(L"，。、；：？！）」』”’》〉】,.;:?!)").find(c) != std::wstring_view::npos; }

// The lines `text` takes at `width` pixels: its own lines, each broken where
// it would overrun, between any two Chinese characters but not inside a
// Latin word, and never before closing punctuation.
std::vector<std::wstring_view> Wrap(HDC dc, std::wstring_view text, int width) {
  std::vector<std::wstring_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(L"\r\n", start);
    if (end == std::wstring_view::npos) end = text.size();
    std::wstring_view rest = text.substr(start, end - start);
    do {
      int fit = 0;
      SIZE size;
      GetTextExtentExPointW(dc, rest.data(), static_cast<int>(rest.size()), width, &fit, nullptr, &size);
      std::size_t cut = std::max<std::size_t>(1, static_cast<std::size_t>(fit));
      if (cut < rest.size()) {
        if (IsWordCharacter(rest[cut - 1]) && IsWordCharacter(rest[cut])) {
          std::size_t b = cut;
          while (b > 0 && IsWordCharacter(rest[b - 1])) --b;
          if (b > 0) cut = b;
        }
        while (cut > 1 && IsClosing(rest[cut])) --cut;
      }
      lines.push_back(rest.substr(0, std::min(cut, rest.size())));
      rest.remove_prefix(std::min(cut, rest.size()));
      while (!rest.empty() && rest.front() == L' ') rest.remove_prefix(1);
    } while (!rest.empty());
    start = end + 2;
  }
  return lines;
}

// The window class of the control for `row`, and its styles added to
// `style` and `exStyle`; not for the hosts box.
const wchar_t* ClassAndStyle(const ControlSpec& row, DWORD& style, DWORD& exStyle) {
  switch (row.kind) {
    case Kind::TextBox:
      style |= WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT;
      exStyle = WS_EX_CLIENTEDGE;
      return L"EDIT";
    case Kind::Button:
      style |= WS_TABSTOP | BS_PUSHBUTTON;
      return L"BUTTON";
    case Kind::Label:
      style |= SS_NOPREFIX | (row.caption.find(u"\r\n") != std::u16string_view::npos ? SS_OWNERDRAW : SS_LEFT);
      return L"STATIC";
    case Kind::Link:
      style |= SS_NOPREFIX | SS_LEFT | SS_NOTIFY;
      return L"STATIC";
    case Kind::Line:
      style |= SS_BLACKRECT;
      return L"STATIC";
    case Kind::Picture:
      style |= SS_ICON | SS_REALSIZECONTROL | WS_BORDER;
      return L"STATIC";
    case Kind::CheckBox:
      style |= WS_TABSTOP | BS_AUTOCHECKBOX;
      return L"BUTTON";
    case Kind::OptionButton:
      style |= BS_AUTORADIOBUTTON | (style & WS_GROUP ? WS_TABSTOP : 0);
      return L"BUTTON";
    case Kind::Frame:
      style |= BS_GROUPBOX;
      return L"BUTTON";
    case Kind::HostsBox:
      break;
  }
  return L"STATIC";
}

}  // namespace

int DpiOf(HWND window) {
  static const auto getDpi = User32<GetDpiForWindowFn>("GetDpiForWindow");
  if (getDpi && window) {
    const UINT dpi = getDpi(window);
    if (dpi > 0) return static_cast<int>(dpi);
  }
  return ScreenDpi();
}

SIZE WindowSizeFor(int width, int height, DWORD style, DWORD exStyle, int dpi) {
  RECT r{0, 0, Px(width, dpi), Px(height, dpi)};
  static const auto adjust = User32<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
  if (!adjust || !adjust(&r, style, FALSE, exStyle, static_cast<UINT>(dpi))) AdjustWindowRectEx(&r, style, FALSE, exStyle);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

void CentreOn(HWND window, const RECT& area) {
  RECT r;
  GetWindowRect(window, &r);
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  LONG x = area.left + (area.right - area.left - w) / 2;
  LONG y = area.top + (area.bottom - area.top - h) / 2;
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (GetMonitorInfoW(MonitorFromRect(&area, MONITOR_DEFAULTTONEAREST), &mi)) {
    x = std::max(mi.rcWork.left, std::min(x, mi.rcWork.right - w));
    y = std::max(mi.rcWork.top, std::min(y, mi.rcWork.bottom - h));
  }
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HFONT CreateDialogFont(int dpi) {
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof ncm;
  static const auto forDpi = User32<SystemParametersInfoForDpiFn>("SystemParametersInfoForDpi");
  if (!forDpi || !forDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, static_cast<UINT>(dpi))) {
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0)) return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    ncm.lfMessageFont.lfHeight = MulDiv(ncm.lfMessageFont.lfHeight, dpi, ScreenDpi());
  }
  return CreateFontIndirectW(&ncm.lfMessageFont);
}

HFONT CreateFontAt(std::wstring_view face, int points, int charset, bool underline, int dpi) {
  LOGFONTW lf{};
  lf.lfHeight = -MulDiv(points, dpi, 72);
  lf.lfWeight = FW_NORMAL;
  lf.lfUnderline = underline;
  lf.lfCharSet = static_cast<BYTE>(charset);
  lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = DEFAULT_QUALITY;
  face.copy(lf.lfFaceName, std::min<std::size_t>(face.size(), LF_FACESIZE - 1));
  return CreateFontIndirectW(&lf);
}

TEXTMETRICW MetricsOf(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return tm;
}

int EmOf(HFONT font) {
  const TEXTMETRICW tm = MetricsOf(font);
  return tm.tmHeight - tm.tmInternalLeading;
}

SIZE TextExtent(HFONT font, std::wstring_view text) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  size.cy = tm.tmHeight;
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size;
}

std::u16string TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return U(text);
}

Controls CreateControls(HWND parent, const FormSpec& form, const std::function<HWND(HWND, int)>& makeHostsBox) {
  std::vector<const ControlSpec*> rows;
  for (const ControlSpec& c : form.controls) rows.push_back(&c);
  // Creation order is the order Tab takes; controls without a tab stop last.
  std::stable_sort(rows.begin(), rows.end(), [](const ControlSpec* a, const ControlSpec* b) {
    return (a->tab == kNoTab ? 1 << 30 : a->tab) < (b->tab == kNoTab ? 1 << 30 : b->tab);
  });
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE));
  Controls controls;
  bool inOptionGroup = false;
  for (const ControlSpec* row : rows) {
    DWORD style = WS_CHILD | WS_VISIBLE;
    // Option buttons in a row make one group, which arrow keys move in and
    // Tab enters and leaves as one.
    if (row->kind != Kind::OptionButton || !inOptionGroup) style |= WS_GROUP;
    inOptionGroup = row->kind == Kind::OptionButton;
    if (row->kind == Kind::HostsBox) {
      controls[row->id] = makeHostsBox(parent, row->id);
      continue;
    }
    DWORD exStyle = 0;
    const wchar_t* cls = ClassAndStyle(*row, style, exStyle);
    const std::wstring caption = W(row->caption);
    controls[row->id] = CreateWindowExW(exStyle, cls, row->kind == Kind::Picture ? L"" : caption.c_str(), style, 0, 0,
                                        0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(row->id)), instance,
                                        nullptr);
  }
  // Once all are made: the hosts box has readied COM on the thread by then.
  for (const ControlSpec* row : rows)
    if (!row->accessibleName.empty() && controls[row->id]) SetAccessibleName(controls[row->id], row->accessibleName);
  SetPropW(parent, kFormProperty, reinterpret_cast<HANDLE>(1));
  return controls;
}

void FitToText(HWND label) {
  const auto font = reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0));
  const std::wstring text = W(TextOf(label));
  const SIZE size = TextExtent(font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)), text);
  SetWindowPos(label, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void LayOut(const FormSpec& form, const Controls& controls, int dpi, HFONT font) {
  for (const ControlSpec& row : form.controls) {
    HWND c = controls.at(row.id);
    const Twips& t = row.place;
    if (row.kind == Kind::Line) {
      const int thick = std::max(1, Px(15, dpi));
      if (t.left == t.width)  // x1 == x2: vertical
        MoveWindow(c, Px(t.left, dpi), Px(t.top, dpi), thick, Px(t.height - t.top, dpi) + thick, FALSE);
      else
        MoveWindow(c, Px(t.left, dpi), Px(t.top, dpi), Px(t.width - t.left, dpi) + thick, thick, FALSE);
      continue;
    }
    MoveWindow(c, Px(t.left, dpi), Px(t.top, dpi), Px(t.width, dpi), Px(t.height, dpi), FALSE);
    if (row.kind == Kind::Picture || row.kind == Kind::HostsBox) continue;
    if (row.kind != Kind::Link) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if ((row.kind == Kind::Label && !(GetWindowLongPtrW(c, GWL_STYLE) & SS_OWNERDRAW)) || row.kind == Kind::Link)
      FitToText(c);
  }
}

int DrawWrapped(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  const auto font = reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0));
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  FillRect(dc, &item.rcItem, GetSysColorBrush(COLOR_BTNFACE));
  const std::wstring text = W(TextOf(item.hwndItem));
  const int em = EmOf(font);
  int y = item.rcItem.top;
  for (std::wstring_view line : Wrap(dc, text, item.rcItem.right - item.rcItem.left)) {
    TextOutW(dc, item.rcItem.left, y, line.data(), static_cast<int>(line.size()));
    y += em;
  }
  SelectObject(dc, old);
  return y - item.rcItem.top;
}

namespace {
HWND shortcutWindow = nullptr;
HACCEL shortcuts = nullptr;
}  // namespace

void SetShortcuts(HWND window, HACCEL table) {
  shortcutWindow = window;
  shortcuts = table;
}

void Dispatch(MSG& msg) {
  HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (root && shortcuts && IsWindowEnabled(shortcutWindow) &&
      (root == shortcutWindow || GetWindow(root, GW_OWNER) == shortcutWindow) &&
      TranslateAcceleratorW(shortcutWindow, shortcuts, &msg))
    return;
  if (root && GetPropW(root, kFormProperty) && IsDialogMessageW(root, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

int RunMessageLoop() {
  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
    if (got == -1) return 1;
    Dispatch(msg);
  }
  return static_cast<int>(msg.wParam);
}

namespace {

// The failure box to come: one at a time.
struct PendingFailure {
  UINT_PTR timer = 0;
  HWND owner = nullptr;
  UnexpectedText text;
};
PendingFailure pendingFailure;

void ShowFailureBox(HWND owner, const UnexpectedText& text) noexcept {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  std::wstring caption;
  try {
    if (owner) caption = W(TextOf(owner));
  } catch (...) {
    // No caption, then.
  }
  MessageBoxW(owner, reinterpret_cast<const wchar_t*>(text.Shown().data()), caption.c_str(), MB_OK | MB_ICONERROR);
}

void CALLBACK ShowPendingFailure(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  const HWND owner = IsWindow(pendingFailure.owner) ? pendingFailure.owner : nullptr;
  const UnexpectedText text = std::move(pendingFailure.text);
  ShowFailureBox(owner, text);
  pendingFailure.timer = 0;  // only now: what failed while the box was up shows none
}

}  // namespace

void ReportUnexpectedFailure(HWND window, std::exception_ptr error) noexcept {
  if (pendingFailure.timer) return;
  pendingFailure.text = UnexpectedFailureText(error);
  pendingFailure.owner = window ? GetAncestor(window, GA_ROOT) : nullptr;
  // A thread timer: every message loop runs it, a dialog's or a menu's too.
  pendingFailure.timer = SetTimer(nullptr, 0, 0, &ShowPendingFailure);
  if (!pendingFailure.timer) ShowFailureBox(pendingFailure.owner, pendingFailure.text);
}

FormWindow::~FormWindow() {
  if (hwnd_) DestroyNow();
  // Only once no control is left to use them.
  if (font_) DeleteObject(font_);
  for (HFONT font : ownFonts_) DeleteObject(font);
}

HFONT FormWindow::OwnFont(HFONT font) {
  if (font) ownFonts_.push_back(font);
  return font;
}

HFONT FormWindow::LayOutIn(const FormSpec& form, int dpi) {
  HFONT old = font_;
  font_ = CreateDialogFont(dpi);
  LayOut(form, controls_, dpi, font_);
  if (old) DeleteObject(old);
  return font_;
}

void FormWindow::Create(const wchar_t* className, HICON icon, DWORD style, DWORD exStyle, const FormSpec& form,
                        HWND owner, int dpi, const std::function<HWND(HWND, int)>& makeHostsBox) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExW(instance, className, &wc)) {
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Proc;
    wc.hInstance = instance;
    wc.hIcon = icon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = className;
    RegisterClassExW(&wc);
  }
  const SIZE size = WindowSizeFor(form.width, form.height, style, exStyle, dpi);
  const std::wstring caption = W(form.caption);
  CreateWindowExW(exStyle, className, caption.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, owner,
                  nullptr, instance, this);
  controls_ = CreateControls(hwnd_, form, makeHostsBox);
}

LRESULT CALLBACK FormWindow::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<FormWindow*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<FormWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  LRESULT result = 0;
  try {
    result = self->OnMessage(msg, wParam, lParam);
  } catch (...) {
    ReportUnexpectedFailure(hwnd, std::current_exception());
  }
  if (msg == WM_NCDESTROY) self->Detach();
  return result;
}

LRESULT FormWindow::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProcW(hwnd_, msg, wParam, lParam); }

void FormWindow::Detach() {
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
  hwnd_ = nullptr;
}

void FormWindow::DestroyNow() {
  HWND window = hwnd_;
  Detach();
  DestroyWindow(window);
}

namespace {
int waitNesting = 0;  // WaitPointer::Begin() calls not yet ended
}

void WaitPointer::Begin() {
  if (waitNesting++ == 0) SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

void WaitPointer::End() {
  if (waitNesting > 0 && --waitNesting == 0) SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

bool WaitPointer::Active() { return waitNesting > 0; }

}  // namespace ui::win32
