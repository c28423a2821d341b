// The Win32 windows, driven in-process through their real controls: geometry
// at the screen's DPI, captions, the keys of a dialog by real key messages,
// the modal About dialog and its links, the find window, failure boxes.
#include <gtest/gtest.h>

#include <Scintilla.h>
#include <oleacc.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "text/codepage.h"
#include "text/utf8.h"
#include "tests/support/environment.h"
#include "tests/support/failing_files.h"
#include "tests/support/recording_shell.h"
#include "tests/support/fake_services.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/win32/win32_test_support.h"
#include "ui/about/win32/about_dialog.h"
#include "ui/main/win32/main_window.h"

namespace {

using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;
using ui::win32::Px;
namespace id = frmMainId;

[[maybe_unused]] ::testing::Environment* const watchdog =
    ::testing::AddGlobalTestEnvironment(new win32_test::TestsWatchdog(std::chrono::seconds(90)));

using Call = test_support::ShellCall;
using test_support::RecordingShell;

// The program's own handling of queued messages: shortcuts and the keys of
// a dialog, then the window procedures.
void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ui::win32::Dispatch(msg);
}

// A key pressed and let go, as the keyboard sends it to the focused control,
// with Shift or Ctrl held meanwhile.
void Press(UINT key, bool shift = false, bool ctrl = false) {
  BYTE state[256];
  GetKeyboardState(state);
  state[VK_SHIFT] = shift ? 0x80 : 0;
  state[VK_CONTROL] = ctrl ? 0x80 : 0;
  SetKeyboardState(state);
  HWND focus = GetFocus();
  PostMessageW(focus, WM_KEYDOWN, key, 1);
  PostMessageW(focus, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
  Pump();
  state[VK_SHIFT] = state[VK_CONTROL] = 0;
  SetKeyboardState(state);
}

std::wstring Caption(HWND w) { return ui::win32::W(ui::win32::TextOf(w)); }

// The height of the text of a label that its parent draws, drawn as the
// parent draws it, into a band twice the label's height.
int WrappedHeight(HWND label) {
  RECT r;
  GetClientRect(label, &r);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP band = CreateCompatibleBitmap(screen, r.right, 2 * r.bottom);
  HGDIOBJ old = SelectObject(dc, band);
  DRAWITEMSTRUCT item{};
  item.CtlType = ODT_STATIC;
  item.CtlID = static_cast<UINT>(GetDlgCtrlID(label));
  item.hwndItem = label;
  item.hDC = dc;
  item.rcItem = RECT{0, 0, r.right, 2 * r.bottom};
  const int height = ui::win32::DrawWrapped(item);
  SelectObject(dc, old);
  DeleteObject(band);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return height;
}

RECT PlaceIn(HWND parent, HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Presses a button of the next box this thread shows, a message box or a
// task dialog, or a key there (Enter, Esc), and keeps all the box's texts
// and the caption of its default button.
class BoxCloser {
 public:
  explicit BoxCloser(int button, UINT key = 0) : button_(button), key_(key) {
    active_ = this;
    timer_ = SetTimer(nullptr, 0, 20, &BoxCloser::Poll);
  }
  static BoxCloser Pressing(UINT key) { return BoxCloser(0, key); }
  ~BoxCloser() {
    if (timer_) KillTimer(nullptr, timer_);
    active_ = nullptr;
  }
  bool seen = false;
  std::wstring text;  // every text in the box
  std::vector<std::wstring> buttons;
  std::wstring defaultButton;  // which Enter presses
  int defaultId = 0;           // and its ID

 private:
  static BOOL CALLBACK FindBox(HWND w, LPARAM found) {
    wchar_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    if (std::wstring(cls) == L"#32770" && IsWindowVisible(w)) {
      *reinterpret_cast<HWND*>(found) = w;
      return FALSE;
    }
    return TRUE;
  }
  static BOOL CALLBACK Collect(HWND w, LPARAM self) {
    auto* closer = reinterpret_cast<BoxCloser*>(self);
    wchar_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    if (std::wstring(cls) == L"Button") closer->buttons.push_back(Caption(w));
    closer->text += Caption(w) + L"\n";
    return TRUE;
  }
  static void CALLBACK Poll(HWND, UINT, UINT_PTR, DWORD) {
    BoxCloser* self = active_;
    if (!self || self->seen) return;
    HWND box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), &BoxCloser::FindBox, reinterpret_cast<LPARAM>(&box));
    if (!box) return;
    self->seen = true;
    EnumChildWindows(box, &BoxCloser::Collect, reinterpret_cast<LPARAM>(self));
    const LRESULT defaultId = SendMessageW(box, DM_GETDEFID, 0, 0);
    if (HIWORD(defaultId) == DC_HASDEFID) {
      self->defaultId = LOWORD(defaultId);
      self->defaultButton = Caption(GetDlgItem(box, self->defaultId));
    }
    // A key as the dialog manager turns it into a command: Enter the
    // default button's, Esc IDCANCEL.
    const int button = self->key_ == VK_RETURN ? self->defaultId : self->key_ == VK_ESCAPE ? IDCANCEL : self->button_;
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
  }
  static inline BoxCloser* active_ = nullptr;
  int button_;
  UINT key_;
  UINT_PTR timer_ = 0;
};

class Win32Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(dir_.HostsFile(), "127.0.0.1 localhost\r\n# ads\r\n");
    window_ = std::make_unique<ui::win32::MainWindow>(files_, shell_, names_, elevation_, false, environment_);
    ASSERT_TRUE(window_->form().Form_Load());
    Pump();
  }
  void TearDown() override {
    window_.reset();
    Pump();
  }

  HWND Main() const { return window_->hwnd(); }
  HWND Control(int control) const { return window_->Control(control); }
  int Dpi() const { return ui::win32::DpiOf(Main()); }
  std::string Box() { return std::string(window_->hostsBox().Utf8()); }
  // The box's whole text replaced, as an edit would.
  void SetBox(std::string_view utf8) { window_->ReplaceHostsText(0, window_->HostsText().size(), utf8); }
  std::wstring Msg() const { return Caption(Control(id::lblMsg)); }
  void Click(int button) { SendMessageW(Control(button), BM_CLICK, 0, 0); }
  std::string File() const { return ReadBytes(dir_.HostsFile()); }

  TempDir dir_;
  test_support::FailingFiles files_;
  RecordingShell shell_;
  test_support::RecordingNameCache names_;
  test_support::FakeElevation elevation_;
  test_support::FakeEnvironment environment_{dir_.ComSpecText()};
  std::unique_ptr<ui::win32::MainWindow> window_;
};

TEST_F(Win32Windows, TheWindowRunsAtTheScreensDpiAndEveryControlStandsAtItsTwips) {
  if (win32_test::ExpectedDpi()) {
    EXPECT_EQ(Dpi(), static_cast<int>(win32_test::ExpectedDpi()));
  }
  const int dpi = Dpi();
  EXPECT_EQ(Caption(Main()), L"Quelbrin");
  const LONG_PTR style = GetWindowLongPtrW(Main(), GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_TRUE(IsWindowVisible(Main()));
  EXPECT_EQ(GetFocus(), Control(id::Text1));

  // Centred at its full size, where the screen has room for it: Wine's
  // null graphics driver has a screen of 1024 by 768 pixels, smaller than
  // the window at 192 DPI, and the system keeps a window within the screen.
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(Main(), MONITOR_DEFAULTTOPRIMARY), &mi);
  const SIZE full = ui::win32::WindowSizeFor(9510, 5610, static_cast<DWORD>(style),
                                             static_cast<DWORD>(GetWindowLongPtrW(Main(), GWL_EXSTYLE)), dpi);
  if (full.cx <= mi.rcMonitor.right - mi.rcMonitor.left && full.cy <= mi.rcMonitor.bottom - mi.rcMonitor.top) {
    RECT client;
    GetClientRect(Main(), &client);
    EXPECT_EQ(client.right, Px(9510, dpi));
    EXPECT_EQ(client.bottom, Px(5610, dpi));
    RECT outer;
    GetWindowRect(Main(), &outer);
    EXPECT_LE(std::abs((outer.left + outer.right) - (mi.rcWork.left + mi.rcWork.right)), 1);
    EXPECT_LE(std::abs((outer.top + outer.bottom) - (mi.rcWork.top + mi.rcWork.bottom)), 1);
  }

  for (const ui::ControlSpec& row : frmMain::Spec().controls) {
    SCOPED_TRACE(std::string(row.name));
    HWND c = Control(row.id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(GetDlgCtrlID(c), row.id);
    const RECT r = PlaceIn(Main(), c);
    const ui::Twips& t = row.place;
    EXPECT_EQ(r.left, Px(t.left, dpi));
    EXPECT_EQ(r.top, Px(t.top, dpi));
    if (row.kind == ui::Kind::Line) continue;
    if (row.kind != ui::Kind::Label || row.id == id::Label1) {  // labels of one line size themselves
      EXPECT_EQ(r.right - r.left, Px(t.width, dpi));
      EXPECT_EQ(r.bottom - r.top, Px(t.height, dpi));
    }
    if (row.kind == ui::Kind::Button || row.kind == ui::Kind::TextBox) {
      EXPECT_EQ(Caption(c), ui::win32::W(row.caption));
    }
  }
  const RECT line1 = PlaceIn(Main(), Control(id::Line1));
  EXPECT_EQ(line1.bottom, Px(4560, dpi) + (line1.right - line1.left));
  const RECT line2 = PlaceIn(Main(), Control(id::Line2));
  EXPECT_EQ(line2.right, Px(9600, dpi) + (line2.bottom - line2.top));
}

TEST_F(Win32Windows, EveryCaptionAndTheWholeHelpTextFit) {
  const auto font = reinterpret_cast<HFONT>(SendMessageW(Control(id::Command1), WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  for (int button : {id::Command1, id::Command2, id::Command3, id::Command4, id::Command5}) {
    const RECT r = PlaceIn(Main(), Control(button));
    const SIZE text = ui::win32::TextExtent(font, Caption(Control(button)));
    EXPECT_LE(text.cx + 8, r.right - r.left) << button;
    EXPECT_LE(text.cy + 4, r.bottom - r.top) << button;
  }
  HWND help = Control(id::Label1);
  const RECT r = PlaceIn(Main(), help);
  const int em = ui::win32::EmOf(font), text = WrappedHeight(help);
  EXPECT_GE(text / em, 2);
  EXPECT_LE(text, r.bottom - r.top) << text / em << " lines";
  EXPECT_NE(Caption(help).find(L"(去掉引号)。"), std::wstring::npos);

  Click(id::Command3);
  const RECT msg = PlaceIn(Main(), Control(id::lblMsg));
  EXPECT_GE(msg.right - msg.left, ui::win32::TextExtent(font, Msg()).cx);
}

TEST_F(Win32Windows, TabAndShiftTabRunThroughTheTabOrderAndLeaveTheHostsBox) {
  const std::vector<HWND> order{Control(id::Text1), Control(id::Command1), Control(id::Command2), Control(id::Text2),
                                Control(id::Command3), Control(id::Command4), Control(id::Command5)};
  ASSERT_EQ(GetFocus(), order.front());
  for (std::size_t i = 1; i <= order.size(); ++i) {
    Press(VK_TAB);
    EXPECT_EQ(GetFocus(), order[i % order.size()]) << i;
  }
  for (std::size_t i = order.size(); i-- > 0;) {
    Press(VK_TAB, true);
    EXPECT_EQ(GetFocus(), order[i]) << i;
  }
  EXPECT_EQ(Box(), "127.0.0.1\tlocalhost #\r\n# ads");  // no TAB typed on the way
}

TEST_F(Win32Windows, TabbingIntoTheHostsBoxKeepsTheCaretAndSelectsNothing) {
  ui::win32::HostsBox& box = window_->hostsBox();
  const struct {
    int from;
    bool shift;
  } ways[] = {{id::Command2, false}, {id::Command3, true}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.from);
    box.Select(12, 12);
    SetFocus(Control(way.from));
    Press(VK_TAB, way.shift);
    ASSERT_EQ(GetFocus(), Control(id::Text2));
    EXPECT_EQ(box.SelectionStart(), 12u);
    EXPECT_EQ(box.SelectionEnd(), 12u);
  }
  PostMessageW(Control(id::Text2), WM_CHAR, L'x', 1);
  Pump();
  EXPECT_EQ(Box(), "127.0.0.1\tloxcalhost #\r\n# ads");  // typed at the caret, over nothing
}

// Both scroll bars of the hosts box stay, as on a multi-line text box:
// disabled while the text fits, enabled once it does not.
struct ScrollCase {
  const char* name;
  std::string text;
  bool horizontal, vertical;  // enabled
};

class HostsBoxScrollBars : public Win32Windows, public ::testing::WithParamInterface<ScrollCase> {
 protected:
  // Whether each bar is there and enabled, once the box has drawn its text.
  void ExpectBars(bool horizontal, bool vertical) {
    HWND box = Control(id::Text2);
    const auto enabled = [box](LONG object) {
      SCROLLBARINFO info{};
      info.cbSize = sizeof info;
      GetScrollBarInfo(box, object, &info);
      return !(info.rgstate[0] & STATE_SYSTEM_UNAVAILABLE);
    };
    InvalidateRect(box, nullptr, FALSE);
    UpdateWindow(box);  // the width of the lines drawn widens the range a tick later
    win32_test::PumpMessagesUntil([&] { return enabled(OBJID_HSCROLL) == horizontal; }, std::chrono::seconds(2));
    const LONG_PTR style = GetWindowLongPtrW(box, GWL_STYLE);
    EXPECT_TRUE(style & WS_HSCROLL);
    EXPECT_TRUE(style & WS_VSCROLL);
    for (const LONG object : {OBJID_HSCROLL, OBJID_VSCROLL}) {
      SCROLLBARINFO info{};
      info.cbSize = sizeof info;
      ASSERT_TRUE(GetScrollBarInfo(box, object, &info));
      EXPECT_FALSE(info.rgstate[0] & STATE_SYSTEM_INVISIBLE) << object;
    }
    EXPECT_EQ(enabled(OBJID_HSCROLL), horizontal);
    EXPECT_EQ(enabled(OBJID_VSCROLL), vertical);
    // The text area leaves room for both.
    const UINT dpi = static_cast<UINT>(Dpi());
    RECT outer, client;
    GetWindowRect(box, &outer);
    GetClientRect(box, &client);
    static const auto metric = win32_test::User32<int(WINAPI*)(int, UINT)>("GetSystemMetricsForDpi");
    ASSERT_NE(metric, nullptr);
    const int edge = 2 * metric(SM_CXEDGE, dpi);
    EXPECT_EQ(client.right, outer.right - outer.left - edge - metric(SM_CXVSCROLL, dpi));
    EXPECT_EQ(client.bottom, outer.bottom - outer.top - edge - metric(SM_CYHSCROLL, dpi));
  }
};

TEST_P(HostsBoxScrollBars, AreBothThereEnabledWhereTheTextDoesNotFit) {
  SetBox(GetParam().text);
  ExpectBars(GetParam().horizontal, GetParam().vertical);
  SetBox("a");  // fits again: the vertical bar is disabled, not gone
  ExpectBars(GetParam().horizontal, false);
}

INSTANTIATE_TEST_SUITE_P(Win32, HostsBoxScrollBars,
                         ::testing::Values(ScrollCase{"Fits", "127.0.0.1\tlocalhost #", false, false},
                                           ScrollCase{"Wide", std::string(400, 'w'), true, false},
                                           ScrollCase{"Tall", std::string(200, '\n'), false, true},
                                           ScrollCase{"Both", std::string(400, 'w') + std::string(200, '\n'), true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An edit and the caret moved to the end, with the bars held meanwhile, leave
// the box shown, its text, and the vertical bar as Scintilla itself sets it:
// asking Scintilla to set its bars again changes nothing. (That the bar is
// not drawn twice on the way is the benchmark's to show.)
struct EndEditCase {
  const char* name;
  std::string before, after;
};

class HostsBoxEndEdits : public Win32Windows, public ::testing::WithParamInterface<EndEditCase> {};

TEST_P(HostsBoxEndEdits, LeaveTheVerticalBarAsScintillaSetsIt) {
  HWND box = Control(id::Text2);
  SetBox(GetParam().before);
  window_->HostsCaretToEnd();
  Pump();
  const std::string &before = GetParam().before, &after = GetParam().after;
  const std::size_t common = static_cast<std::size_t>(
      std::mismatch(before.begin(), before.begin() + std::min(before.size(), after.size()), after.begin()).first -
      before.begin());  // the edit from there to the end, as a block's or an unblock's
  window_->ReplaceHostsText(common, before.size(), std::string_view(after).substr(common));
  window_->HostsCaretToEnd();
  const auto bar = [box] {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    EXPECT_TRUE(GetScrollInfo(box, SB_VERT, &info));
    return std::tuple(info.nMin, info.nMax, info.nPage, info.nPos);
  };
  const auto given = bar();
  SendMessageW(box, WM_SETREDRAW, FALSE, 0);
  SendMessageW(box, WM_SETREDRAW, TRUE, 0);  // Scintilla sets both bars afresh
  EXPECT_EQ(given, bar());
  EXPECT_EQ(Box(), after);
  const LONG_PTR style = GetWindowLongPtrW(box, GWL_STYLE);
  EXPECT_TRUE(style & WS_VISIBLE);
  Pump();
}

const std::string kTall = [] {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "0.0.0.0\tads" + std::to_string(i) + ".example\r\n";
  return text;
}();

INSTANTIATE_TEST_SUITE_P(
    Win32, HostsBoxEndEdits,
    ::testing::Values(EndEditCase{"LineAddedToATallText", kTall, kTall + "127.0.0.1\tads.example #\r\n"},
                      EndEditCase{"LineTakenFromATallText", kTall + "127.0.0.1\tads.example #\r\n", kTall},
                      EndEditCase{"TextThatComesToScroll", "a\r\n", "a\r\n" + kTall},
                      EndEditCase{"TextThatComesToFit", kTall, "a\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// As in a plain text box, at every DPI: a tab stop every eight average
// characters of the box's font (to the nearest blank, which Scintilla counts
// in), so the TAB after the loopback address goes to the first stop.
TEST_F(Win32Windows, TabStopsAreEightAverageCharactersOfTheFont) {
  HWND box = Control(id::Text2);
  const auto font = reinterpret_cast<HFONT>(SendMessageW(Control(id::Text1), WM_GETFONT, 0, 0));
  const int average = ui::win32::MetricsOf(font).tmAveCharWidth;
  const auto blank = static_cast<int>(SendMessageW(box, SCI_TEXTWIDTH, STYLE_DEFAULT, reinterpret_cast<LPARAM>(" ")));
  SetBox("\tx\r\n127.0.0.1\tlocalhost #");
  const auto x = [box](int at) { return static_cast<int>(SendMessageW(box, SCI_POINTXFROMPOSITION, 0, at)); };
  const int stop = x(1) - x(0);
  EXPECT_LE(2 * std::abs(stop - 8 * average), blank) << stop << " against " << average;
  EXPECT_EQ(x(4 + 10) - x(4), stop);
}

// What a screen reader reads of a control: its name and role, through the
// system's accessibility interface.
struct Accessible {
  bool found = false;
  std::wstring name;
  LONG role = 0;
};

Accessible AccessibleOf(HWND control) {
  Accessible a;
  IAccessible* object = nullptr;
  if (FAILED(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                        reinterpret_cast<void**>(&object))) ||
      !object)
    return a;
  a.found = true;
  VARIANT self;
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  if (SUCCEEDED(object->get_accName(self, &name)) && name) a.name.assign(name, SysStringLen(name));
  SysFreeString(name);
  VARIANT role;
  VariantInit(&role);
  if (SUCCEEDED(object->get_accRole(self, &role)) && role.vt == VT_I4) a.role = role.lVal;
  object->Release();
  return a;
}

TEST_F(Win32Windows, AScreenReaderReadsEveryControlsName) {
  SetBox("127.0.0.1\tlocalhost #");
  for (const ui::ControlSpec& row : frmMain::Spec().controls) {
    if (row.kind == ui::Kind::Line) continue;
    SCOPED_TRACE(std::string(row.name));
    const Accessible a = AccessibleOf(Control(row.id));
    ASSERT_TRUE(a.found);
    const std::u16string_view name = row.accessibleName.empty() ? row.caption : row.accessibleName;
    if (row.id != id::lblMsg) {  // its caption comes and goes
      EXPECT_EQ(a.name, ui::win32::W(name));
    }
    if (row.kind == ui::Kind::TextBox) {  // Wine gives buttons and labels no roles of their own
      EXPECT_EQ(a.role, ROLE_SYSTEM_TEXT);
    }
  }
  EXPECT_EQ(AccessibleOf(Control(id::Text1)).name, L"要屏蔽或解开的网址");
  EXPECT_EQ(AccessibleOf(Control(id::Text2)).name, L"Hosts文件内容");
  // The hosts box stays Scintilla's own control, which screen readers know.
  wchar_t cls[32] = {};
  GetClassNameW(Control(id::Text2), cls, 32);
  EXPECT_STREQ(cls, L"Scintilla");

  // Ctrl+F goes to the focused control; on a busy machine the window was
  // once found without one here, after the screen reader's questions, so
  // the key is pressed where a user would have the focus.
  SetFocus(Control(id::Text2));
  ASSERT_EQ(GetFocus(), Control(id::Text2));
  Press('F', false, true);
  ASSERT_NE(window_->findDialog(), nullptr);
  EXPECT_EQ(AccessibleOf(window_->findDialog()->Control(frmFindId::Text1)).name, L"查找内容");
}

TEST_F(Win32Windows, InTheHostsBoxCtrlTabTypesATabAndEnterALineEnd) {
  SetFocus(Control(id::Text2));
  window_->hostsBox().CaretToEnd();
  Press(VK_TAB, false, true);
  EXPECT_EQ(GetFocus(), Control(id::Text2));
  Press(VK_RETURN);
  EXPECT_EQ(GetFocus(), Control(id::Text2));
  EXPECT_EQ(Box(), "127.0.0.1\tlocalhost #\r\n# ads\t\r\n");
}

TEST_F(Win32Windows, EnterAndSpacePressTheFocusedButtonAndEscDoesNothing) {
  SetBox("b");
  SetFocus(Control(id::Command3));
  Press(VK_RETURN);
  EXPECT_EQ(File(), "b\r\n");
  EXPECT_EQ(Msg(), L"写入完毕！");
  WriteBytes(dir_.HostsFile(), "c\r\n");
  SetFocus(Control(id::Command4));
  Press(VK_SPACE);
  EXPECT_EQ(Box(), "c");
  Press(VK_ESCAPE);
  EXPECT_TRUE(IsWindowVisible(Main()));
  EXPECT_EQ(GetFocus(), Control(id::Command4));
}

TEST_F(Win32Windows, TheTimerTicksHideTheStatusMessage) {
  Click(id::Command3);
  EXPECT_TRUE(IsWindowVisible(Control(id::lblMsg)));
  EXPECT_EQ(Msg(), L"写入完毕！");
  EXPECT_TRUE(KillTimer(Main(), id::Timer1));  // it was running
  PostMessageW(Main(), WM_TIMER, id::Timer1, 0);
  Pump();
  EXPECT_FALSE(IsWindowVisible(Control(id::lblMsg)));
  EXPECT_EQ(Msg(), L"");
}

TEST_F(Win32Windows, BlockAndUnblockReachTheFileAndTheBox) {
  SetWindowTextW(Control(id::Text1), L"ads.example");
  Click(id::Command1);
  EXPECT_EQ(File(), "127.0.0.1\tlocalhost #\r\n# ads\r\n127.0.0.1\tads.example #\r\n");
  EXPECT_EQ(Box(), "127.0.0.1\tlocalhost #\r\n# ads\r\n127.0.0.1\tads.example #");
  EXPECT_EQ(window_->hostsBox().SelectionEnd(), Box().size());
  EXPECT_EQ(Msg(), L"屏蔽完毕！");
  Click(id::Command2);
  EXPECT_EQ(Box(), "127.0.0.1\tlocalhost #\r\n# ads\r\n");
  EXPECT_EQ(Msg(), L"移除完毕！");
}

TEST_F(Win32Windows, TheBoxIsTheFileAfterEveryCommandWhateverChangedItMeanwhile) {
  const char* files[] = {"# head\r\n# ads\r\nappended\r\n", "# \xD6\xD0\xBC\xE4\r\n127.0.0.1\tx.example #\r\n",
                         "# edited in the middle\r\n127.0.0.1\tx.example #\r\n", "", "\xFF\xC3\xA9 bytes\r\n"};
  const int buttons[] = {id::Command4, id::Command1, id::Command2, id::Command4, id::Command1};
  SetWindowTextW(Control(id::Text1), L"x.example");
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    SetFocus(Control(id::Text2));
    PostMessageW(Control(id::Text2), WM_CHAR, L'u', 1);
    Pump();
    ASSERT_NE(SendMessageW(Control(id::Text2), SCI_CANUNDO, 0, 0), 0);
    WriteBytes(dir_.HostsFile(), files[i]);
    Click(buttons[i]);
    std::string file = File();
    if (file.size() >= 2 && file.substr(file.size() - 2) == "\r\n") file.resize(file.size() - 2);
    EXPECT_EQ(Box(), platform::ToUtf8(platform::AnsiToUnicode(file)));
    EXPECT_EQ(SendMessageW(Control(id::Text2), SCI_CANUNDO, 0, 0), 0);
    EXPECT_EQ(window_->hostsBox().SelectionStart(), Box().size());
  }
}

// A document of its own, filled from a thread of its own, becomes the box's
// as a text box's: its settings, no undo, caret at the end; more than the
// fill expected is taken too. A fill that fails leaves the box empty.
TEST_F(Win32Windows, ALoadFillsTheBoxAsATextBoxAndAFailureLeavesItEmpty) {
  ui::win32::HostsBox& box = window_->hostsBox();
  const auto tabWidth = box.Send(SCI_GETTABWIDTH);
  const std::string text = "\xE4\xB8\xAD\r\n" + std::string(std::size_t(9) << 20, 'x') + "\r\nend";
  std::thread::id filler;
  box.Load([&](const ui::ScintillaBox::Sink& sink, const ui::ScintillaBox::Expect& expect) {
    filler = std::this_thread::get_id();
    expect(text.size() / 2);
    for (std::size_t at = 0; at < text.size(); at += std::size_t(1) << 20)
      sink(std::string_view(text).substr(at, std::size_t(1) << 20));
  });
  EXPECT_NE(filler, std::this_thread::get_id());
  EXPECT_TRUE(Box() == text);
  EXPECT_EQ(box.Send(SCI_GETCODEPAGE), SC_CP_UTF8);
  EXPECT_EQ(box.Send(SCI_GETEOLMODE), SC_EOL_CRLF);
  EXPECT_EQ(box.Send(SCI_GETUSETABS), 1);
  EXPECT_EQ(box.Send(SCI_GETTABWIDTH), tabWidth);
  EXPECT_FALSE(box.Edited());
  EXPECT_EQ(box.Send(SCI_CANUNDO), 0);
  EXPECT_EQ(box.Caret(), text.size());
  EXPECT_EQ(box.Utf16Of(text.size()), text.size() - 2);

  EXPECT_THROW(box.Load([](const ui::ScintillaBox::Sink& sink, const ui::ScintillaBox::Expect& expect) {
                 expect(10);
                 sink("abc");
                 throw std::runtime_error("no more");
               }),
               std::runtime_error);
  EXPECT_EQ(box.Length(), 0u);
}

TEST_F(Win32Windows, AFailureIsShownInABoxOverTheWindow) {
  SetBox(platform::ToUtf8(u"straße"));
  BoxCloser closer(IDOK);
  Click(id::Command3);
  ASSERT_TRUE(closer.seen);
  EXPECT_NE(closer.text.find(L"第1行第5列"), std::wstring::npos);
  EXPECT_EQ(Msg(), L"写入失败！");
  EXPECT_EQ(File(), "127.0.0.1\tlocalhost #\r\n# ads\r\n");
}

// Another program changed the file after it was shown: write all asks in a
// task dialog of three buttons of its own, and does what the one pressed
// says.
TEST_F(Win32Windows, WriteAllAsksBeforeWritingOverAnotherProgramsChange) {
  const std::string shown = File();  // as the start tidied it
  const std::string theirs = shown + "127.0.0.1\ttheirs.example #\r\n";
  const struct {
    const char* name;
    int button;
    bool written, shownAfresh;
  } answers[] = {
      {"cancel", IDCANCEL, false, false},
      {"show afresh", 101, false, true},
      {"write anyway", 100, true, false},
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.name);
    WriteBytes(dir_.HostsFile(), shown);
    Click(id::Command4);
    SetBox("# mine");
    WriteBytes(dir_.HostsFile(), theirs);
    BoxCloser closer(answer.button);
    Click(id::Command3);
    ASSERT_TRUE(closer.seen);
    EXPECT_NE(closer.text.find(L"已被其他程序修改"), std::wstring::npos);
    std::vector<std::wstring> buttons = closer.buttons;
    std::sort(buttons.begin(), buttons.end());
    std::vector<std::wstring> expected{L"仍然写入", L"重新显示", L"取消"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(buttons, expected);
    EXPECT_EQ(File(), answer.written ? "# mine\r\n" : theirs);
    std::string file = theirs;
    file.resize(file.size() - 2);
    EXPECT_EQ(Box(), answer.shownAfresh ? file : "# mine");
  }
}

// Enter and Esc give the safe answer, which changes nothing: "取消" of the
// question of a read-only file and of the one of another program's change;
// a failure's box offers to write as administrator, but Enter gives OK.
TEST_F(Win32Windows, EnterAndEscGiveTheSafeAnswer) {
  const std::string shown = File();
  const std::string theirs = shown + "127.0.0.1\ttheirs.example #\r\n";
  const std::wstring hosts = dir_.HostsFile().wstring();
  for (const UINT key : {UINT(VK_RETURN), UINT(VK_ESCAPE)}) {
    SCOPED_TRACE(key == VK_RETURN ? "Enter" : "Esc");
    ASSERT_TRUE(SetFileAttributesW(hosts.c_str(), FILE_ATTRIBUTE_READONLY));
    SetWindowTextW(Control(id::Text1), L"x.example");
    {
      BoxCloser closer = BoxCloser::Pressing(key);
      Click(id::Command1);
      ASSERT_TRUE(closer.seen);
      EXPECT_NE(closer.text.find(L"只读"), std::wstring::npos);
      EXPECT_NE(std::find(closer.buttons.begin(), closer.buttons.end(), L"仍然写入"), closer.buttons.end());
      EXPECT_EQ(closer.defaultButton, L"取消");
    }
    Pump();
    EXPECT_EQ(File(), shown);
    ASSERT_TRUE(SetFileAttributesW(hosts.c_str(), FILE_ATTRIBUTE_NORMAL));

    Click(id::Command4);
    SetBox("# mine");
    WriteBytes(dir_.HostsFile(), theirs);
    {
      BoxCloser closer = BoxCloser::Pressing(key);
      Click(id::Command3);
      ASSERT_TRUE(closer.seen);
      EXPECT_NE(closer.text.find(L"已被其他程序修改"), std::wstring::npos);
      EXPECT_EQ(closer.defaultButton, L"取消");
    }
    Pump();
    EXPECT_EQ(File(), theirs);
    EXPECT_EQ(Box(), "# mine");
    WriteBytes(dir_.HostsFile(), shown);
    Click(id::Command4);
    if (key != VK_RETURN) continue;

    files_.failWrite = true;
    {
      BoxCloser closer = BoxCloser::Pressing(key);
      Click(id::Command3);
      ASSERT_TRUE(closer.seen);
      EXPECT_NE(std::find(closer.buttons.begin(), closer.buttons.end(), L"以管理员身份写入"), closer.buttons.end());
      EXPECT_EQ(closer.defaultId, IDOK);
    }
    Pump();
    files_.failWrite = false;
    EXPECT_TRUE(elevation_.owners.empty());
  }
}

// An exception from the store (a decoder, an allocation) stops at the window
// procedure: a box says so, and the window goes on.
TEST_F(Win32Windows, AnExceptionInAHandlerIsShownInABoxAndTheWindowGoesOn) {
  files_.throwOnRead = true;
  {
    BoxCloser closer(IDOK);
    Click(id::Command4);
    ASSERT_TRUE(win32_test::PumpMessagesUntil([&] { return closer.seen; }));
    EXPECT_NE(closer.text.find(L"程序出现意外错误"), std::wstring::npos);
    EXPECT_NE(closer.text.find(L"thrown on purpose"), std::wstring::npos);
  }
  files_.throwOnRead = false;
  WriteBytes(dir_.HostsFile(), "changed\r\n");
  Click(id::Command4);
  EXPECT_EQ(Box(), "changed");
}

TEST_F(Win32Windows, ARefusedWriteIsWrittenThroughTheHelperWhenTheUserSaysSo) {
  files_.failWrite = true;
  elevation_.answer = [this](const test_support::FakeElevation::Request& r) {
    if (r.kind == test_support::FakeElevation::Request::Kind::Write) WriteBytes(dir_.HostsFile(), r.bytes);
    return test_support::FakeElevation::Done(r);
  };
  {
    BoxCloser closer(IDOK);
    Click(id::Command3);
    ASSERT_TRUE(closer.seen);
    EXPECT_NE(closer.text.find(L"Permission denied"), std::wstring::npos);
    EXPECT_NE(std::find(closer.buttons.begin(), closer.buttons.end(), L"以管理员身份写入"), closer.buttons.end());
  }
  EXPECT_TRUE(elevation_.owners.empty());
  SetBox("127.0.0.1 localhost\r\n0.0.0.0 x.example");
  {
    BoxCloser closer(100);  // the first button beside OK
    Click(id::Command3);
    ASSERT_TRUE(closer.seen);
  }
  EXPECT_EQ(elevation_.owners, std::vector<std::uintptr_t>{reinterpret_cast<std::uintptr_t>(Main())});
  Pump();
  EXPECT_TRUE(IsWindow(Main()));
  EXPECT_EQ(Msg(), L"写入完毕！");
  EXPECT_EQ(File(), "127.0.0.1 localhost\r\n0.0.0.0 x.example\r\n");
}

// What the window showed while the start of the helper blocked its
// thread, looked at from the window's own thread by a timer, in two steps:
// first the window, then whether what was invalidated got painted.
struct Waiting {
  std::atomic<bool> inWait{false}, release{false}, onWorker{false};
  int step = 0;
  bool enabled = true, findEnabled = true, msgVisible = false, waitPointer = false, aliveAfterClose = false,
       painted = false;
  std::wstring msg;
  HWND main = nullptr, label = nullptr, find = nullptr;
  static inline Waiting* active = nullptr;

  static void CALLBACK Look(HWND, UINT, UINT_PTR, DWORD) {
    Waiting* w = active;
    if (!w || !w->inWait) return;
    if (w->step++ == 0) {
      w->enabled = IsWindowEnabled(w->main);
      w->findEnabled = IsWindowEnabled(w->find);
      w->msg = Caption(w->label);
      w->msgVisible = IsWindowVisible(w->label);
      w->waitPointer = ui::win32::WaitPointer::Active();
      SendMessageW(w->main, WM_CLOSE, 0, 0);
      w->aliveAfterClose = IsWindow(w->main);
      InvalidateRect(w->main, nullptr, TRUE);
      return;
    }
    w->painted = !GetUpdateRect(w->main, nullptr, FALSE);
    w->release = true;
  }
};

TEST_F(Win32Windows, WaitingForTheHelperTheWindowPaintsAndSaysSoButTakesNoCommand) {
  files_.failWrite = true;
  elevation_.failure = platform::ElevationFailure{platform::ElevationFailure::Kind::Declined, {}};
  window_->form().FindOpen();
  Pump();
  ASSERT_TRUE(window_->findDialog());
  Waiting waiting;
  waiting.main = Main();
  waiting.label = Control(id::lblMsg);
  waiting.find = window_->findDialog()->hwnd();
  Waiting::active = &waiting;
  const DWORD mainThread = GetCurrentThreadId();
  elevation_.during = [&] {
    waiting.onWorker = GetCurrentThreadId() != mainThread;
    waiting.inWait = true;
    for (int i = 0; i < 600 && !waiting.release; ++i) Sleep(5);
    waiting.inWait = false;
  };
  const UINT_PTR timer = SetTimer(nullptr, 0, 30, &Waiting::Look);
  {
    BoxCloser closer(100);  // "以管理员身份写入"
    Click(id::Command3);
    ASSERT_TRUE(closer.seen);
  }
  KillTimer(nullptr, timer);
  Waiting::active = nullptr;
  EXPECT_TRUE(waiting.onWorker);
  EXPECT_GE(waiting.step, 2);
  EXPECT_FALSE(waiting.enabled);
  EXPECT_FALSE(waiting.findEnabled);
  EXPECT_EQ(waiting.msg, L"正在等待授权……");
  EXPECT_TRUE(waiting.msgVisible);
  EXPECT_TRUE(waiting.waitPointer);
  EXPECT_TRUE(waiting.aliveAfterClose);
  EXPECT_TRUE(waiting.painted);
  // Declined: the window is itself again.
  EXPECT_TRUE(IsWindowEnabled(Main()));
  EXPECT_TRUE(IsWindowEnabled(window_->findDialog()->hwnd()));
  EXPECT_EQ(Msg(), L"写入失败！");
  EXPECT_FALSE(ui::win32::WaitPointer::Active());
}

// What the start throws on the thread it waits on stops at the window
// procedure, once the window is itself again.
TEST_F(Win32Windows, AnExceptionWhileWaitingIsShownInABoxAndTheWindowIsItselfAgain) {
  files_.failWrite = true;
  elevation_.during = [] { throw std::runtime_error("thrown on purpose"); };
  {
    BoxCloser closer(100);  // "以管理员身份写入"
    Click(id::Command3);
    ASSERT_TRUE(closer.seen);
  }
  BoxCloser failure(IDOK);
  ASSERT_TRUE(win32_test::PumpMessagesUntil([&] { return failure.seen; }));
  EXPECT_NE(failure.text.find(L"程序出现意外错误"), std::wstring::npos);
  EXPECT_NE(failure.text.find(L"thrown on purpose"), std::wstring::npos);
  EXPECT_EQ(elevation_.owners.size(), 1u);
  EXPECT_TRUE(IsWindowEnabled(Main()));
  EXPECT_FALSE(IsWindowVisible(Control(id::lblMsg)));
  EXPECT_FALSE(ui::win32::WaitPointer::Active());
}

TEST_F(Win32Windows, TheAboutDialogIsModalCentredOnTheWindowAndItsLinksReachTheShell) {
  struct Seen {
    bool ran = false, mainEnabled = true, escapeKept = false;
    HWND dialog = nullptr;
    RECT place{};
    RECT client{};
    std::wstring caption, product, author, home, account, mail;
    LOGFONTW linkFont{};
    HCURSOR pointers[3]{};
    COLORREF linkColour = 0;
    HICON icon = nullptr;
  };
  static Seen seen;
  static HWND main;
  seen = Seen();
  main = Main();
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR t, DWORD) CALLBACK {
    if (seen.ran) {  // the next tick, after Esc
      KillTimer(nullptr, t);
      seen.escapeKept = IsWindowVisible(seen.dialog);
      PostMessageW(GetFocus(), WM_KEYDOWN, VK_RETURN, 1);  // Enter on OK closes it
      return;
    }
    HWND dialog = GetLastActivePopup(main);
    if (dialog == main || !dialog) return;
    seen.ran = true;
    seen.dialog = dialog;
    seen.mainEnabled = IsWindowEnabled(main);
    seen.caption = Caption(dialog);
    GetWindowRect(dialog, &seen.place);
    GetClientRect(dialog, &seen.client);
    seen.product = Caption(GetDlgItem(dialog, frmAboutId::Label1));
    seen.author = Caption(GetDlgItem(dialog, frmAboutId::Label2));
    seen.home = Caption(GetDlgItem(dialog, frmAboutId::Label4));
    seen.account = Caption(GetDlgItem(dialog, frmAboutId::Label6));
    seen.mail = Caption(GetDlgItem(dialog, frmAboutId::Label8));
    seen.icon = reinterpret_cast<HICON>(SendMessageW(dialog, WM_GETICON, ICON_BIG, 0));
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(GetDlgItem(dialog, frmAboutId::Label4), WM_GETFONT, 0, 0)),
               sizeof seen.linkFont, &seen.linkFont);
    const int links[] = {frmAboutId::Label4, frmAboutId::Label6, frmAboutId::Label8};
    for (int i = 0; i < 3; ++i) {
      HWND link = GetDlgItem(dialog, links[i]);
      SendMessageW(dialog, WM_SETCURSOR, reinterpret_cast<WPARAM>(link), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
      seen.pointers[i] = GetCursor();
      // A click, as the mouse makes it.
      PostMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
      PostMessageW(link, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    }
    HDC dc = CreateCompatibleDC(nullptr);
    SendMessageW(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, frmAboutId::Label6)));
    seen.linkColour = GetTextColor(dc);
    DeleteDC(dc);
    SetFocus(GetDlgItem(dialog, frmAboutId::Command1));
    PostMessageW(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 1);
  });
  Click(id::Command5);  // returns once the dialog is closed
  KillTimer(nullptr, timer);
  ASSERT_TRUE(seen.ran);
  EXPECT_TRUE(seen.escapeKept);
  EXPECT_FALSE(seen.mainEnabled);
  EXPECT_TRUE(IsWindowEnabled(Main()));
  EXPECT_EQ(seen.caption, L"关于");
  EXPECT_EQ(seen.product, L"Quelbrin 1.0");
  EXPECT_EQ(seen.author, L"作者:Quelbrin");
  EXPECT_EQ(seen.home, L"https://quelbrin.example.org/");
  EXPECT_EQ(seen.account, L"123456789");
  EXPECT_EQ(seen.mail, L"quelbrin@example.org");
  EXPECT_NE(seen.icon, nullptr);
  EXPECT_TRUE(seen.linkFont.lfUnderline);
  EXPECT_EQ(seen.linkFont.lfCharSet, GB2312_CHARSET);
  EXPECT_EQ(seen.linkFont.lfHeight, -MulDiv(9, Dpi(), 72));
  EXPECT_EQ(seen.linkColour, RGB(0, 0, 255));
  EXPECT_NE(seen.pointers[0], nullptr);
  EXPECT_EQ(seen.pointers[1], seen.pointers[0]);
  EXPECT_EQ(seen.pointers[2], seen.pointers[0]);

  RECT owner;
  GetWindowRect(Main(), &owner);
  EXPECT_LE(std::abs((seen.place.left + seen.place.right) - (owner.left + owner.right)), 1);
  EXPECT_LE(std::abs((seen.place.top + seen.place.bottom) - (owner.top + owner.bottom)), 1);
  EXPECT_EQ(seen.client.right, Px(4890, Dpi()));
  EXPECT_EQ(seen.client.bottom, Px(2400, Dpi()));
  EXPECT_FALSE(IsWindow(seen.dialog));  // closed, it is gone, not just hidden

  ASSERT_EQ(shell_.calls.size(), 3u);
  EXPECT_EQ(shell_.calls[0].owner, reinterpret_cast<std::uintptr_t>(seen.dialog));
  EXPECT_EQ(shell_.calls[0].address, u"https://quelbrin.example.org/");
  EXPECT_EQ(shell_.calls[1].address, u"tencent://message?uin=123456789&Site=Quelbrin&Menu=yes");
  EXPECT_EQ(shell_.calls[2].address, u"mailto:quelbrin@example.org");
}

TEST_F(Win32Windows, CtrlFOpensTheFindWindowThatFindsAndF3FindsAgain) {
  Press('F', false, true);
  ui::win32::FindDialog* find = window_->findDialog();
  ASSERT_NE(find, nullptr);
  EXPECT_TRUE(IsWindowVisible(find->hwnd()));
  EXPECT_EQ(GetWindow(find->hwnd(), GW_OWNER), Main());
  EXPECT_TRUE(IsWindowEnabled(Main()));  // modeless
  HWND what = find->Control(frmFindId::Text1);
  EXPECT_EQ(GetFocus(), what);
  EXPECT_EQ(Caption(what), L"example.com");
  SetWindowTextW(what, L"localhost");
  window_->hostsBox().Select(0, 0);
  Press(VK_RETURN);  // Enter finds
  EXPECT_EQ(window_->hostsBox().SelectionStart(), 10u);
  EXPECT_EQ(window_->hostsBox().SelectionEnd(), 19u);

  SetFocus(Control(id::Text2));
  Press(VK_F3);  // the only one: round to the start, saying so
  EXPECT_EQ(window_->hostsBox().SelectionStart(), 10u);
  EXPECT_EQ(Msg(), L"已从开头找起");

  SetFocus(what);
  Press(VK_ESCAPE);  // Esc closes the find window
  EXPECT_EQ(window_->findDialog(), nullptr);
  EXPECT_EQ(Box(), "127.0.0.1\tlocalhost #\r\n# ads");
}

// Tab enters the direction buttons at the one that is checked, from either
// side, and leaves them as one stop; arrows move the choice.
TEST_F(Win32Windows, TabEntersTheDirectionsAtTheCheckedOne) {
  Press('F', false, true);
  ui::win32::FindDialog* find = window_->findDialog();
  ASSERT_NE(find, nullptr);
  HWND up = find->Control(frmFindId::Option1), down = find->Control(frmFindId::Option2);
  HWND check = find->Control(frmFindId::Check1), next = find->Control(frmFindId::Command1);
  ASSERT_EQ(SendMessageW(down, BM_GETCHECK, 0, 0), BST_CHECKED);  // down, at first
  SetFocus(check);
  const struct {
    UINT key;
    bool shift;
    HWND lands;
  } steps[] = {{VK_TAB, false, down}, {VK_TAB, false, next},  {VK_TAB, true, down}, {VK_LEFT, false, up},
               {VK_TAB, true, check}, {VK_TAB, false, up},    {VK_TAB, false, next}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    Press(steps[i].key, steps[i].shift);
    ASSERT_EQ(GetFocus(), steps[i].lands) << i;
  }
  EXPECT_EQ(SendMessageW(up, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(down, BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

// The frame of the direction buttons, as the screen shows it: its inside
// is the dialog's own face, around and between the buttons, not left
// unpainted.
TEST_F(Win32Windows, TheFindWindowsFrameIsPaintedInside) {
  Press('F', false, true);
  ui::win32::FindDialog* find = window_->findDialog();
  ASSERT_NE(find, nullptr);
  HWND dialog = find->hwnd();
  RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  const RECT frame = PlaceIn(dialog, find->Control(frmFindId::Frame1));
  const RECT up = PlaceIn(dialog, find->Control(frmFindId::Option1));
  const RECT down = PlaceIn(dialog, find->Control(frmFindId::Option2));
  HDC dc = GetDC(dialog);
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const POINT inside[] = {{(up.right + down.left) / 2, (up.top + up.bottom) / 2},  // between the buttons
                          {(frame.left + up.left) / 2, (up.top + up.bottom) / 2},  // left of the first
                          {(frame.left + frame.right) / 2, (up.bottom + frame.bottom) / 2}};  // below them
  for (const POINT& p : inside) EXPECT_EQ(GetPixel(dc, p.x, p.y), face) << p.x << "," << p.y;
  ReleaseDC(dialog, dc);
}

TEST_F(Win32Windows, TheFindWindowSaysWhenNothingIsFound) {
  Press('F', false, true);
  ASSERT_NE(window_->findDialog(), nullptr);
  SetWindowTextW(window_->findDialog()->Control(frmFindId::Text1), L"nowhere");
  BoxCloser closer(IDOK);
  SendMessageW(window_->findDialog()->Control(frmFindId::Command1), BM_CLICK, 0, 0);
  ASSERT_TRUE(closer.seen);
  EXPECT_NE(closer.text.find(L"找不到“nowhere”"), std::wstring::npos);
}

// A form window of the test's own, with a hosts box: what reaches its
// procedure, and a procedure and a box that throw when told to.
class ThrowingBox : public ui::win32::HostsBox {
 public:
  std::intptr_t Send(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
    if (throws) throw std::runtime_error("the box threw");
    return HostsBox::Send(message, wParam, lParam);
  }
  bool throws = false;
};

constexpr ui::ControlSpec kProbeControls[] = {{1, "Text2", ui::Kind::HostsBox, {0, 0, 3000, 1500}, 0, u""}};
constexpr ui::FormSpec kProbeForm{"probe", u"Probe", 3000, 1500, false, kProbeControls};

class ProbeWindow : public ui::win32::FormWindow {
 public:
  ProbeWindow() {
    Create(L"QuelbrinTestProbe", nullptr, WS_POPUP | WS_CAPTION, 0, kProbeForm, nullptr, 96,
           [this](HWND parent, int id) { return box.Create(parent, id); });
  }
  ~ProbeWindow() override {
    if (hwnd_) DestroyNow();
  }
  ThrowingBox box;
  std::vector<UINT> seen;  // every message that reached OnMessage, in turn
  bool throwsOnNotify = false;

 private:
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    seen.push_back(msg);
    if (msg == WM_NOTIFY && throwsOnNotify) throw std::runtime_error("the notification threw");
    return DefWindowProcW(hwnd_, msg, wParam, lParam);
  }
};

TEST(Win32FormWindow, ItsObjectHasEveryMessageFromWmNcCreateOn) {
  ProbeWindow probe;
  ASSERT_NE(probe.hwnd(), nullptr);
  ASSERT_FALSE(probe.seen.empty());
  EXPECT_EQ(probe.seen.front(), static_cast<UINT>(WM_NCCREATE));
  EXPECT_NE(std::find(probe.seen.begin(), probe.seen.end(), static_cast<UINT>(WM_CREATE)), probe.seen.end());
}

TEST(Win32FormWindow, AnExceptionFromAScintillaNotificationOrTheBoxStopsAtItsProcedure) {
  ProbeWindow probe;
  HWND box = probe.box.hwnd();
  ASSERT_NE(box, nullptr);
  struct Row {
    const char* name;
    bool ProbeWindow::*flag;
    void (*event)(HWND box);
    const wchar_t* said;
  };
  const Row rows[] = {
      {"typing: Scintilla notifies the window", &ProbeWindow::throwsOnNotify,
       [](HWND b) { SendMessageW(b, WM_CHAR, L'a', 1); }, L"the notification threw"},
      {"Ctrl+Tab: the box types a TAB itself", nullptr,
       [](HWND b) {
         BYTE state[256];
         GetKeyboardState(state);
         state[VK_CONTROL] = 0x80;
         SetKeyboardState(state);
         SendMessageW(b, WM_KEYDOWN, VK_TAB, 1);
         state[VK_CONTROL] = 0;
         SetKeyboardState(state);
       },
       L"the box threw"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.flag) probe.*row.flag = true;
    probe.box.throws = !row.flag;
    {
      BoxCloser closer(IDOK);
      row.event(box);
      // One box, however often it failed: Scintilla notifies more than once.
      ASSERT_TRUE(win32_test::PumpMessagesUntil([&] { return closer.seen; }));
      EXPECT_NE(closer.text.find(L"程序出现意外错误"), std::wstring::npos);
      EXPECT_NE(closer.text.find(row.said), std::wstring::npos);
    }
    if (row.flag) probe.*row.flag = false;
    probe.box.throws = false;
  }
  // Both went on: the box takes text, the window its notifications.
  const std::size_t before = probe.seen.size();
  SendMessageW(box, WM_CHAR, L'b', 1);
  EXPECT_EQ(probe.box.Utf8(), "ab");
  EXPECT_GT(probe.seen.size(), before);
}

}  // namespace
