#include "ui/main/win32/main_window.h"

#include <commctrl.h>

#include <exception>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "resource_ids.h"
#include "ui/about/win32/about_dialog.h"
#include "ui/unexpected.h"

namespace ui::win32 {
namespace {

namespace id = frmMainId;

constexpr wchar_t kClass[] = L"QuelbrinMain";
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// The Common Controls that the manifest bound at start (version 6, side by
// side), found by one of their functions: nothing is looked for by name.
HMODULE CommonControls() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&InitCommonControlsEx)), &module);
  return module;
}

// The window's own keys, and the message that drops a closed find window.
enum : WORD { kFindOpen = 40001, kFindNext, kFindPrevious };
constexpr UINT kDropFind = WM_APP + 1;

HACCEL CreateShortcuts() {
  ACCEL keys[] = {{FCONTROL | FVIRTKEY, 'F', kFindOpen},
                  {FVIRTKEY, VK_F3, kFindNext},
                  {FSHIFT | FVIRTKEY, VK_F3, kFindPrevious}};
  return CreateAcceleratorTableW(keys, static_cast<int>(std::size(keys)));
}

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// A box with `extra` buttons, as MainView::Message answers it, in a task
// dialog; nothing where the Common Controls have none.
std::optional<int> AskInTaskDialog(HWND owner, MainView::Box kind, const std::wstring& title, const std::wstring& body,
                                   std::span<const std::u16string_view> extra) {
  using Box = MainView::Box;
  static const auto taskDialog = reinterpret_cast<TaskDialogIndirectFn>(
      reinterpret_cast<void*>(GetProcAddress(CommonControls(), "TaskDialogIndirect")));
  if (!taskDialog) return std::nullopt;
  std::vector<std::wstring> captions;
  for (std::u16string_view c : extra) captions.push_back(W(c));
  const bool question = kind == Box::Question;
  // A question's last button, the safe answer, is the dialog's cancel
  // button: Esc and closing the dialog choose it, which a task dialog
  // without one may not allow.
  std::vector<TASKDIALOG_BUTTON> buttons;
  for (std::size_t i = 0; i < captions.size(); ++i)
    buttons.push_back({question && i + 1 == captions.size() ? IDCANCEL : static_cast<int>(100 + i), captions[i].c_str()});
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = question ? 0 : TDCBF_OK_BUTTON;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = kind == Box::Error                             ? TD_ERROR_ICON
                       : kind == Box::Warning || kind == Box::Question ? TD_WARNING_ICON
                                                                      : TD_INFORMATION_ICON;
  config.pszContent = body.c_str();
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.data();
  // The safe answer is the default: else the first button, an extra one,
  // would be.
  config.nDefaultButton = question ? IDCANCEL : IDOK;
  int chosen = IDOK;
  if (FAILED(taskDialog(&config, &chosen, nullptr, nullptr))) return std::nullopt;
  if (question && chosen == IDCANCEL) return static_cast<int>(captions.size());
  return chosen >= 100 ? chosen - 100 + 1 : 0;
}

// Hands on the thread's messages until `done` is set; a WM_QUIT among them
// is kept, for the caller to post again.
std::optional<WPARAM> DispatchUntil(HANDLE done) {
  std::optional<WPARAM> quit;
  while (MsgWaitForMultipleObjectsEx(1, &done, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT)
        quit = msg.wParam;
      else
        Dispatch(msg);
    }
  }
  return quit;
}

}  // namespace

MainWindow::MainWindow(platform::Files& files, platform::Shell& shell, platform::NameCache& nameCache,
                       platform::Elevation& elevation, bool endsProgram, const platform::Environment& environment)
    : shell_(shell), endsProgram_(endsProgram), form_(*this, files, nameCache, elevation, environment) {
  Create(kClass, LoadIconW(Instance(), MAKEINTRESOURCEW(IDI_QUELBRIN)), kStyle, kExStyle, frmMain::Spec(), nullptr,
         DpiOf(nullptr), [this](HWND parent, int box) { return box_.Create(parent, box); });
  LayOutAt(DpiOf(hwnd_));
  shortcuts_ = CreateShortcuts();
  SetShortcuts(hwnd_, shortcuts_);
}

MainWindow::~MainWindow() {
  find_.reset();
  SetShortcuts(nullptr, nullptr);
  if (shortcuts_) DestroyAcceleratorTable(shortcuts_);
  if (hwnd_) {
    DestroyNow();
    form_.Form_Unload();
  }
}

void MainWindow::LayOutAt(int dpi) {
  const FormSpec& spec = frmMain::Spec();
  box_.SetLook(LayOutIn(spec, dpi), dpi);
  const SIZE size = WindowSizeFor(spec.width, spec.height, kStyle, kExStyle, dpi);
  SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

LRESULT MainWindow::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_TIMER:
      if (wParam == static_cast<WPARAM>(id::Timer1)) form_.Timer1_Timer();
      return 0;
    case kDropFind:
      if (find_ && !find_->hwnd()) find_.reset();
      return 0;
    case WM_DRAWITEM:
      DrawWrapped(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_SETCURSOR:
      if (WaitPointer::Active()) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_ACTIVATE:
      // The focus comes back to where it was when the window is activated again.
      if (LOWORD(wParam) == WA_INACTIVE) {
        lastFocus_ = GetFocus();
      } else if (lastFocus_ && IsChild(hwnd_, lastFocus_)) {
        SetFocus(lastFocus_);
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      LayOutAt(HIWORD(wParam));
      const auto* r = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:
      if (!waiting_) DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      find_.reset();
      form_.Form_Unload();
      if (endsProgram_) PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wParam, lParam);
}

void MainWindow::OnCommand(int control, int code) {
  switch (control) {
    case IDOK: {
      // Enter, from the dialog keys: it presses the focused button.
      HWND focus = GetFocus();
      const int focused = focus && GetParent(focus) == hwnd_ ? GetDlgCtrlID(focus) : 0;
      if (const ControlSpec* row = Find(frmMain::Spec(), focused); row && row->kind == Kind::Button)
        SendMessageW(focus, BM_CLICK, 0, 0);
      return;
    }
    case kFindOpen: form_.FindOpen(); return;
    case kFindNext: form_.FindAgain(true); return;
    case kFindPrevious: form_.FindAgain(false); return;
    case id::Command1: if (code == BN_CLICKED) form_.Command1_Click(); return;
    case id::Command2: if (code == BN_CLICKED) form_.Command2_Click(); return;
    case id::Command3: if (code == BN_CLICKED) form_.Command3_Click(); return;
    case id::Command4: if (code == BN_CLICKED) form_.Command4_Click(); return;
    case id::Command5: if (code == BN_CLICKED) form_.Command5_Click(); return;
    default: return;  // IDCANCEL, from Esc: the window has no cancel button
  }
}

void MainWindow::ShowForm() {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &mi);
  CentreOn(hwnd_, mi.rcWork);
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  SetFocus(controls_.at(id::Text1));
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

std::u16string MainWindow::Text(int control) const { return TextOf(controls_.at(control)); }

void MainWindow::SetCaption(int control, std::u16string_view caption) {
  HWND label = controls_.at(control);
  RECT before;
  GetWindowRect(label, &before);
  MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&before), 2);
  const std::wstring text = W(caption);
  SetWindowTextW(label, text.c_str());
  FitToText(label);
  InvalidateRect(hwnd_, &before, TRUE);  // where a longer caption stood
  InvalidateRect(label, nullptr, TRUE);
}

void MainWindow::SetVisible(int control, bool visible) { ShowWindow(controls_.at(control), visible ? SW_SHOW : SW_HIDE); }

void MainWindow::StartTimer(int timer, int milliseconds) {
  SetTimer(hwnd_, static_cast<UINT_PTR>(timer), static_cast<UINT>(milliseconds), nullptr);
}

void MainWindow::ReplaceHostsText(std::size_t from, std::size_t to, std::string_view utf8) {
  box_.Replace(from, to, utf8);
}

void MainWindow::ReserveHostsText(std::size_t bytes) { box_.Reserve(bytes); }

void MainWindow::LoadHostsText(const Fill& fill, const std::function<void()>& after) {
  box_.Load(fill, after);
}

bool MainWindow::HostsEdited() { return box_.Edited(); }

std::string_view MainWindow::HostsText() { return box_.Utf8(); }

void MainWindow::HostsCaretToEnd() { box_.CaretToEnd(); }

MainView::Selection MainWindow::HostsSelection() { return {box_.SelectionStart(), box_.SelectionEnd()}; }

void MainWindow::HostsSelect(std::size_t start, std::size_t end) { box_.Select(start, end); }

void MainWindow::SetBusy(bool busy) {
  if (busy)
    WaitPointer::Begin();
  else
    WaitPointer::End();
}

void MainWindow::RunWhileWaiting(const std::function<void()>& work) {
  // Disabled, as the owner of a modal box is, the window and its find
  // window take no input and no shortcut; its messages go on through a loop of its own, until the
  // work on a thread of its own is done.
  HWND focus = GetFocus();
  waiting_ = true;
  const bool wasEnabled = !EnableWindow(hwnd_, FALSE);
  // The find window is the main window's own, but not its child.
  HWND find = findDialog() ? findDialog()->hwnd() : nullptr;
  const bool findWasEnabled = find && !EnableWindow(find, FALSE);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // What the work throws is thrown again here, once the window is itself
  // again, for the guard of the window procedure that called.
  std::exception_ptr failure;
  std::optional<std::thread> worker;
  if (done) {
    try {
      worker.emplace([&] {
        failure = FailureOf(work);
        SetEvent(done);
      });
    } catch (const std::system_error&) {
    }
  }
  if (worker) {
    const std::optional<WPARAM> quit = DispatchUntil(done);
    worker->join();
    if (quit) PostQuitMessage(static_cast<int>(*quit));  // for the loop outside, now the work is done
  } else {
    failure = FailureOf(work);  // no thread to be had: the window waits with the work
  }
  if (done) CloseHandle(done);
  if (findWasEnabled && IsWindow(find)) EnableWindow(find, TRUE);
  if (wasEnabled) EnableWindow(hwnd_, TRUE);
  waiting_ = false;
  if (focus && IsWindow(focus)) SetFocus(focus);
  if (failure) std::rethrow_exception(failure);
}

int MainWindow::Message(Box kind, std::u16string_view text, std::span<const std::u16string_view> extra) {
  const std::wstring body = W(text);
  const std::wstring title = W(frmMain::Spec().caption);
  if (!extra.empty())
    if (const std::optional<int> answer = AskInTaskDialog(hwnd_, kind, title, body, extra)) return *answer;
  // Without the task dialog, only OK: a question is answered by none of its
  // buttons.
  const UINT icon = kind == Box::Error                             ? MB_ICONERROR
                    : kind == Box::Warning || kind == Box::Question ? MB_ICONWARNING
                                                                   : MB_ICONINFORMATION;
  MessageBoxW(hwnd_, body.c_str(), title.c_str(), MB_OK | icon);
  return 0;
}

void MainWindow::ShowFind(std::u16string_view what) {
  if (find_ && !find_->hwnd()) find_.reset();
  if (!find_) find_ = std::make_unique<FindDialog>(hwnd_, form_, [this] { PostMessageW(hwnd_, kDropFind, 0, 0); });
  find_->Show(what);
}

void MainWindow::ShowAbout() {
  AboutDialog about(hwnd_, shell_);
  about.RunModal();
}

}  // namespace ui::win32
