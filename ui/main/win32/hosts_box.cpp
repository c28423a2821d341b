#include "ui/main/win32/hosts_box.h"

#include <ILoader.h>
#include <Scintilla.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "text/utf8.h"
#include "ui/win32/forms.h"

// The numbers the shared box sends are those of the Scintilla built in.
#define QUELBRIN_SCINTILLA_CHECK(name, scintillaName, number) \
  static_assert(static_cast<long long>(ui::name) == static_cast<long long>(scintillaName), #scintillaName);
QUELBRIN_SCINTILLA_NUMBERS(QUELBRIN_SCINTILLA_CHECK)
#undef QUELBRIN_SCINTILLA_CHECK
static_assert(ui::kScintillaMargins == SC_MAX_MARGIN + 1);

namespace ui::win32 {
namespace {

constexpr wchar_t kBoxProperty[] = L"Quelbrin.HostsBox";

bool CtrlHeld() { return GetKeyState(VK_CONTROL) < 0; }

std::intptr_t Rgb(COLORREF c) { return static_cast<std::intptr_t>(c); }

}  // namespace

HWND HostsBox::Create(HWND parent, int id) {
  static const bool registered =
      Scintilla_RegisterClasses(reinterpret_cast<void*>(GetWindowLongPtrW(parent, GWLP_HINSTANCE))) != 0;
  if (!registered) return nullptr;
  hwnd_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"Scintilla", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_HSCROLL | WS_VSCROLL,
                          0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                          reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
  if (!hwnd_) return nullptr;
  direct_ = reinterpret_cast<Direct>(SendMessageW(hwnd_, SCI_GETDIRECTFUNCTION, 0, 0));
  directPointer_ = static_cast<std::intptr_t>(SendMessageW(hwnd_, SCI_GETDIRECTPOINTER, 0, 0));
  SetPropW(hwnd_, kBoxProperty, this);
  scintillaProc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
  SetUpAsTextBox();
  // The frame afresh, with the scroll bars Scintilla may have hidden already.
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return hwnd_;
}

std::intptr_t HostsBox::Send(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (direct_) return direct_(directPointer_, message, wParam, lParam);
  return static_cast<std::intptr_t>(SendMessageW(hwnd_, message, wParam, lParam));
}

// Under Wine a scroll bar is drawn at once whenever its range or position is
// set, which costs some 3 ms, and an edit at the end of the text sets the
// vertical one's range, and moving the caret there its position: two
// drawings for a change that, in a long text, leaves the thumb where it was.
// While the box changes, Scintilla leaves its bars alone (as it does while
// the control is kept from drawing); then the vertical bar is given, without
// drawing, the range and position that Scintilla itself gives it, so that
// Scintilla finds nothing to set, and it is drawn with the next paint only
// where it looks different. Anything else Scintilla still sets as it would.
class HostsBox::BarsHeld {
 public:
  explicit BarsHeld(HostsBox& box)
      : box_(box), held_(box.hwnd_ && (GetWindowLongPtrW(box.hwnd_, GWL_STYLE) & WS_VISIBLE)) {
    if (!held_) return;
    scrolled_ = Scrolls();
    looked_ = Look(before_);
    SendMessageW(box_.hwnd_, WM_SETREDRAW, FALSE, 0);
  }
  ~BarsHeld() {
    if (!held_) return;
    const HWND hwnd = box_.hwnd_;
    const auto page = box_.Send(SCI_LINESONSCREEN);
    const auto lines = box_.Send(SCI_GETLINECOUNT);
    if (scrolled_ && page > 0 && lines > page) {
      SCROLLINFO info{};
      info.cbSize = sizeof info;
      info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
      info.nMax = static_cast<int>(lines - 1);  // the last line may come to the top: Scintilla's range
      info.nPage = static_cast<UINT>(page);
      info.nPos = static_cast<int>(box_.Send(SCI_GETFIRSTVISIBLELINE));
      SetScrollInfo(hwnd, SB_VERT, &info, FALSE);
    }
    SendMessageW(hwnd, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(hwnd, nullptr, FALSE);  // the text, not drawn while held
    SCROLLBARINFO after{};
    if (!looked_ || !Look(after) || !SameLook(before_, after))
      RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
  }
  BarsHeld(const BarsHeld&) = delete;
  BarsHeld& operator=(const BarsHeld&) = delete;

 private:
  bool Scrolls() const {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE;
    return GetScrollInfo(box_.hwnd_, SB_VERT, &info) && info.nPage > 0 && info.nMax >= static_cast<int>(info.nPage);
  }
  bool Look(SCROLLBARINFO& info) const {
    info.cbSize = sizeof info;
    return GetScrollBarInfo(box_.hwnd_, OBJID_VSCROLL, &info) != 0;
  }
  static bool SameLook(const SCROLLBARINFO& a, const SCROLLBARINFO& b) {
    const RECT &r = a.rcScrollBar, &q = b.rcScrollBar;
    return r.left == q.left && r.top == q.top && r.right == q.right && r.bottom == q.bottom && a.xyThumbTop == b.xyThumbTop &&
           a.xyThumbBottom == b.xyThumbBottom && std::equal(std::begin(a.rgstate), std::end(a.rgstate), b.rgstate);
  }

  HostsBox& box_;
  const bool held_;
  bool scrolled_ = false;
  bool looked_ = false;
  SCROLLBARINFO before_{};
};

void HostsBox::Replace(std::size_t from, std::size_t to, std::string_view bytes) {
  const BarsHeld held(*this);
  ScintillaBox::Replace(from, to, bytes);
}

void HostsBox::CaretToEnd() {
  const BarsHeld held(*this);
  ScintillaBox::CaretToEnd();
}

int HostsBox::LoaderAddData(void* loader, std::string_view piece) {
  return static_cast<Scintilla::ILoader*>(loader)->AddData(piece.data(), static_cast<Sci_Position>(piece.size()));
}

int HostsBox::LoaderRelease(void* loader) { return static_cast<Scintilla::ILoader*>(loader)->Release(); }

void* HostsBox::LoaderToDocument(void* loader) { return static_cast<Scintilla::ILoader*>(loader)->ConvertToDocument(); }

void HostsBox::SetLook(HFONT font, int dpi) {
  LOGFONTW lf{};
  GetObjectW(font, sizeof lf, &lf);
  const std::string face = platform::ToUtf8(U(lf.lfFaceName));
  const int hundredths = MulDiv(lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight, 7200, dpi);
  Send(SCI_STYLESETFONT, STYLE_DEFAULT, reinterpret_cast<std::intptr_t>(face.c_str()));
  Send(SCI_STYLESETSIZEFRACTIONAL, STYLE_DEFAULT, hundredths);
  Send(SCI_STYLESETCHARACTERSET, STYLE_DEFAULT, lf.lfCharSet);
  Send(SCI_STYLESETFORE, STYLE_DEFAULT, Rgb(GetSysColor(COLOR_WINDOWTEXT)));
  Send(SCI_STYLESETBACK, STYLE_DEFAULT, Rgb(GetSysColor(COLOR_WINDOW)));
  Send(SCI_STYLECLEARALL);
  Send(SCI_SETSELFORE, 1, Rgb(GetSysColor(COLOR_HIGHLIGHTTEXT)));
  Send(SCI_SETSELBACK, 1, Rgb(GetSysColor(COLOR_HIGHLIGHT)));
  Send(SCI_SETCARETFORE, Rgb(GetSysColor(COLOR_WINDOWTEXT)));
  SetTabStops(MetricsOf(font).tmAveCharWidth);
}

LRESULT CALLBACK HostsBox::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* box = static_cast<HostsBox*>(GetPropW(hwnd, kBoxProperty));
  if (msg == WM_NCDESTROY) {
    RemovePropW(hwnd, kBoxProperty);
    const WNDPROC proc = box->scintillaProc_;
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
    box->hwnd_ = nullptr;
    box->direct_ = nullptr;
    return CallWindowProcW(proc, hwnd, msg, wParam, lParam);
  }
  try {
    return box->OnMessage(msg, wParam, lParam);
  } catch (...) {
    ReportUnexpectedFailure(hwnd, std::current_exception());
    return 0;
  }
}

LRESULT HostsBox::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_GETDLGCODE: {
      // Tab belongs to the form; Enter and Ctrl+Tab to the box. Not
      // DLGC_HASSETSEL: the dialog keys would then select the whole text
      // whenever Tab comes into the box, where a user's next key replaces
      // it; the caret stays where it was instead.
      LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
      if (const auto* m = reinterpret_cast<const MSG*>(lParam)) {
        const bool keyDown = m->message == WM_KEYDOWN || m->message == WM_CHAR;
        if (keyDown && (m->wParam == VK_RETURN || (m->wParam == VK_TAB && CtrlHeld()))) code |= DLGC_WANTMESSAGE;
      }
      return code;
    }
    case WM_KEYDOWN:
      if (wParam == VK_TAB && CtrlHeld()) {
        TypeTab();
        MSG typed;  // the character the key made, if any, is typed already
        if (PeekMessageW(&typed, hwnd_, WM_CHAR, WM_CHAR, PM_NOREMOVE) && typed.wParam == L'\t')
          PeekMessageW(&typed, hwnd_, WM_CHAR, WM_CHAR, PM_REMOVE);
        return 0;
      }
      break;
    case WM_NCCALCSIZE:
      KeepBothScrollBars();  // before the frame is measured
      break;
    case WM_CONTEXTMENU:
      ShowContextMenu(lParam);
      return 0;
    default:
      break;
  }
  return CallWindowProcW(scintillaProc_, hwnd_, msg, wParam, lParam);
}

// Scintilla hides a scroll bar whenever the text fits, as Windows does for a
// range with nothing to scroll; a multi-line text box keeps both, disabled
// until there is something to scroll. Hiding a bar takes it out of the style
// and measures the frame again: the bar goes back into the style just before
// the frame is measured, so the text area keeps its size and Scintilla its
// measures. Scintilla's next range that needs the bar enables it again.
void HostsBox::KeepBothScrollBars() {
  const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
  constexpr LONG_PTR kBars = WS_HSCROLL | WS_VSCROLL;
  if ((style & kBars) == kBars) return;
  SetWindowLongPtrW(hwnd_, GWL_STYLE, style | kBars);
  for (const int bar : {SB_HORZ, SB_VERT}) {
    if (style & (bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL)) continue;
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    GetScrollInfo(hwnd_, bar, &info);
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    SetScrollInfo(hwnd_, bar, &info, FALSE);  // drawn with the frame
  }
}

void HostsBox::ShowContextMenu(LPARAM at) {
  POINT p{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
  if (at == -1) {  // from the keyboard: at the caret
    const auto pos = Send(SCI_GETCURRENTPOS);
    p = {static_cast<LONG>(Send(SCI_POINTXFROMPOSITION, 0, pos)), static_cast<LONG>(Send(SCI_POINTYFROMPOSITION, 0, pos))};
    ClientToScreen(hwnd_, &p);
  }
  HMENU menu = CreatePopupMenu();
  for (const MenuItem& item : ContextMenu()) {
    if (item.label.empty()) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const std::wstring label = W(item.label);
    AppendMenuW(menu, MF_STRING | (CanDo(item.command) ? 0 : MF_GRAYED), item.command, label.c_str());
  }
  const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, p.x, p.y, 0, hwnd_, nullptr);
  DestroyMenu(menu);
  if (chosen > 0) Do(static_cast<unsigned>(chosen));
}

}  // namespace ui::win32
