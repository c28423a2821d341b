// Scintilla's Win32 control, linked in, in a hidden window of the test
// program's own: the control registers and takes text, keys reach it, a
// message box can be answered, and the windows run at the DPI CTest set up.
// Proves the harness that the windows' own tests stand on.
#include <gtest/gtest.h>

#include <Scintilla.h>

#include <cstdint>
#include <string>

#include "tests/ui/win32/win32_test_support.h"

namespace {

using win32_test::MessageBoxCloser;
using win32_test::PumpMessagesUntil;

const win32_test::Watchdog watchdog(std::chrono::seconds(60));

using win32_test::User32;

class ScintillaBox : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const HINSTANCE self = GetModuleHandleW(nullptr);
    ASSERT_NE(Scintilla_RegisterClasses(self), 0);
    WNDCLASSW host{};
    host.lpfnWndProc = DefWindowProcW;
    host.hInstance = self;
    host.lpszClassName = L"QuelbrinTestHost";
    ASSERT_NE(RegisterClassW(&host), 0) << GetLastError();
  }
  static void TearDownTestSuite() {
    UnregisterClassW(L"QuelbrinTestHost", GetModuleHandleW(nullptr));
    Scintilla_ReleaseResources();
  }

  void SetUp() override {
    // Never shown: WS_VISIBLE is left out.
    window_ = CreateWindowExW(0, L"QuelbrinTestHost", L"Quelbrin", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                              600, 400, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr) << GetLastError();
    box_ = CreateWindowExW(0, L"Scintilla", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 0, 0, 580, 360,
                           window_, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(box_, nullptr) << GetLastError();
    Send(SCI_SETCODEPAGE, SC_CP_UTF8);
  }
  void TearDown() override {
    if (window_) DestroyWindow(window_);
  }

  intptr_t Send(UINT message, uintptr_t wparam = 0, intptr_t lparam = 0) {
    return SendMessageW(box_, message, wparam, lparam);
  }
  void SetText(const std::string& utf8) { Send(SCI_SETTEXT, 0, reinterpret_cast<intptr_t>(utf8.c_str())); }
  // The box's bytes, read in place.
  std::string Text() {
    const auto* bytes = reinterpret_cast<const char*>(Send(SCI_GETCHARACTERPOINTER));
    return std::string(bytes, static_cast<size_t>(Send(SCI_GETLENGTH)));
  }

  HWND window_ = nullptr;
  HWND box_ = nullptr;
};

TEST_F(ScintillaBox, ChineseTextComesBackByteForByte) {
  const std::string texts[] = {
      "",
      "127.0.0.1\twww.example.com #\r\n",
      "# 屏蔽框中网址\r\n127.0.0.1\t网址.例子.中国 #\r\n",
      "第一行\n第二行\r第三行\r\n",
  };
  for (const std::string& text : texts) {
    SetText(text);
    EXPECT_EQ(Text(), text);
  }
  EXPECT_EQ(Send(SCI_GETLINECOUNT), 4);
}

TEST_F(ScintillaBox, TypedKeysChangeTheText) {
  SetText("127.0.0.1\tabc");
  Send(SCI_DOCUMENTEND);
  SendMessageW(box_, WM_CHAR, L'd', 1);
  SendMessageW(box_, WM_CHAR, L'网', 1);  // a character that is three bytes in UTF-8
  EXPECT_EQ(Text(), "127.0.0.1\tabcd网");
  SendMessageW(box_, WM_KEYDOWN, VK_BACK, 1);
  EXPECT_EQ(Text(), "127.0.0.1\tabcd");
  SendMessageW(box_, WM_KEYDOWN, VK_HOME, 1);
  SendMessageW(box_, WM_CHAR, L'#', 1);
  EXPECT_EQ(Text(), "#127.0.0.1\tabcd");
}

TEST_F(ScintillaBox, KeysPostedToTheQueueArriveThroughThePump) {
  SetText("");
  PostMessageW(box_, WM_CHAR, L'屏', 1);
  PostMessageW(box_, WM_CHAR, L'蔽', 1);
  EXPECT_TRUE(PumpMessagesUntil([&] { return Text() == "屏蔽"; })) << Text();
}

struct BoxCase {
  const char* name;
  UINT style;
  int button;
};

class MessageBoxes : public ScintillaBox, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxes, AreAnsweredByTheCloser) {
  MessageBoxCloser closer(GetParam().button);
  const int answer = MessageBoxW(window_, L"写入失败！\r\nC:\\windows\\system32\\drivers\\etc\\hosts", L"Quelbrin",
                                 GetParam().style);
  EXPECT_EQ(answer, GetParam().button);
  EXPECT_TRUE(closer.seen());
  EXPECT_EQ(closer.caption(), L"Quelbrin");
  EXPECT_EQ(closer.text(), L"写入失败！\r\nC:\\windows\\system32\\drivers\\etc\\hosts");
}

INSTANTIATE_TEST_SUITE_P(Win32, MessageBoxes,
                         ::testing::Values(BoxCase{"Ok", MB_OK | MB_ICONWARNING, IDOK},
                                           BoxCase{"YesNoAnsweredNo", MB_YESNO | MB_ICONQUESTION, IDNO}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScintillaBox, RunsAtTheDpiCTestSetUp) {
  const UINT dpi = win32_test::ExpectedDpi();
  if (dpi == 0) GTEST_SKIP() << "QUELBRIN_TEST_DPI is not set";
  const auto threadContext = User32<DPI_AWARENESS_CONTEXT(WINAPI*)()>("GetThreadDpiAwarenessContext");
  const auto awareness = User32<DPI_AWARENESS(WINAPI*)(DPI_AWARENESS_CONTEXT)>("GetAwarenessFromDpiAwarenessContext");
  const auto systemDpi = User32<UINT(WINAPI*)()>("GetDpiForSystem");
  const auto windowDpi = User32<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
  ASSERT_TRUE(threadContext && awareness && systemDpi && windowDpi);
  EXPECT_EQ(awareness(threadContext()), DPI_AWARENESS_PER_MONITOR_AWARE);
  EXPECT_EQ(systemDpi(), dpi);
  EXPECT_EQ(windowDpi(window_), dpi);
  EXPECT_EQ(windowDpi(box_), dpi);
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), static_cast<int>(dpi));
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), static_cast<int>(dpi));
  ReleaseDC(nullptr, screen);

  // The box draws its text in points: a line is taller at a higher DPI.
  const intptr_t line = Send(SCI_TEXTHEIGHT, 0);
  const intptr_t em = Send(SCI_STYLEGETSIZE, STYLE_DEFAULT) * static_cast<intptr_t>(dpi) / 72;
  EXPECT_GE(line, em);
  EXPECT_LE(line, em * 3 / 2);
}

// The watchdog ends a program that hangs, with its own exit code and a line
// that names the test.
TEST(Watchdog, EndsAHungProgram) {
  EXPECT_EXIT(
      {
        const win32_test::Watchdog quick(std::chrono::milliseconds(200));
        Sleep(INFINITE);
      },
      ::testing::ExitedWithCode(static_cast<int>(win32_test::kWatchdogExitCode)), "watchdog: 200 ms passed in Watchdog.EndsAHungProgram");
}

}  // namespace
