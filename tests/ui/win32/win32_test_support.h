// What the tests of Win32 windows share: a watchdog that ends a stuck test
// program, a closer for the message boxes a test makes the window show, a
// message pump that runs until something has happened, and the DPI CTest
// expects the program to run at.
//
// The tests run in-process under Wine's null graphics driver (or on
// Windows), one thread owning every window.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace win32_test {

// A user32 function newer than Windows 7, which Wine has. The build declares
// nothing newer than Windows 7, so such functions are looked up, as the
// program looks them up.
template <typename F>
F User32(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// The exit code of a process that the watchdog ended.
inline constexpr UINT kWatchdogExitCode = 124;

// Ends the whole process with kWatchdogExitCode once `limit` has passed,
// whatever its threads are doing: a window call that never returns (as
// CreateWindowExW can without a graphics driver), a modal loop nobody
// closes, a pump whose condition never comes true. It runs on a thread of
// its own, which depends on no window, and names the test that was running.
// One for the whole program is enough:
//   const win32_test::Watchdog watchdog(std::chrono::seconds(60));
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit)
      : limit_(limit), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = CreateThread(nullptr, 0, &Watchdog::Run, this, 0, nullptr);
    if (!stop_ || !thread_) {
      std::fprintf(stderr, "watchdog: could not start (error %lu)\n", GetLastError());
      std::fflush(stderr);
      std::abort();
    }
  }
  ~Watchdog() {
    SetEvent(stop_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(stop_);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  static DWORD WINAPI Run(void* self) {
    auto* dog = static_cast<Watchdog*>(self);
    if (WaitForSingleObject(dog->stop_, static_cast<DWORD>(dog->limit_.count())) != WAIT_TIMEOUT) return 0;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "watchdog: %lld ms passed in %s%s%s; ending the process\n",
                 static_cast<long long>(dog->limit_.count()), test ? test->test_suite_name() : "the program",
                 test ? "." : "", test ? test->name() : "");
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), kWatchdogExitCode);
    return 0;
  }

  std::chrono::milliseconds limit_;
  HANDLE stop_;
  HANDLE thread_ = nullptr;
};

// A Watchdog for the whole program that starts with the tests, once main
// runs: after the program's static set-up, which may still change the
// environment and so must run before any other thread:
//   ::testing::Environment* const watchdog =
//       ::testing::AddGlobalTestEnvironment(new win32_test::TestsWatchdog(std::chrono::seconds(60)));
class TestsWatchdog : public ::testing::Environment {
 public:
  explicit TestsWatchdog(std::chrono::milliseconds limit) : limit_(limit) {}
  void SetUp() override { dog_.emplace(limit_); }
  void TearDown() override { dog_.reset(); }

 private:
  std::chrono::milliseconds limit_;
  std::optional<Watchdog> dog_;
};

// Presses a button of the next message box this thread shows, and keeps what
// the box said. It polls on a thread timer, which the box's own modal loop
// dispatches, so the call that shows the box returns with that button:
//   win32_test::MessageBoxCloser closer(IDOK);
//   window.ClickWrite();               // shows a box and waits in it
//   EXPECT_EQ(closer.text(), L"...");
// One closer a thread at a time; it stops at its first box.
class MessageBoxCloser {
 public:
  explicit MessageBoxCloser(int button = IDOK, UINT poll_ms = 20) : button_(button) {
    active_ = this;
    timer_ = SetTimer(nullptr, 0, poll_ms, &MessageBoxCloser::Poll);
  }
  ~MessageBoxCloser() {
    if (timer_) KillTimer(nullptr, timer_);
    if (active_ == this) active_ = nullptr;
  }
  MessageBoxCloser(const MessageBoxCloser&) = delete;
  MessageBoxCloser& operator=(const MessageBoxCloser&) = delete;

  bool seen() const { return seen_; }
  const std::wstring& caption() const { return caption_; }
  const std::wstring& text() const { return text_; }

 private:
  static std::wstring TextOf(HWND window) {
    std::wstring s(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    s.resize(static_cast<size_t>(GetWindowTextW(window, s.data(), static_cast<int>(s.size()))));
    return s;
  }
  // A message box is a dialog (class #32770) with its text in the static
  // control 0xFFFF.
  static BOOL CALLBACK Find(HWND window, LPARAM found) {
    wchar_t cls[16] = {};
    GetClassNameW(window, cls, 16);
    if (std::wstring(cls) == L"#32770" && IsWindowVisible(window) && GetDlgItem(window, 0xFFFF)) {
      *reinterpret_cast<HWND*>(found) = window;
      return FALSE;
    }
    return TRUE;
  }
  static void CALLBACK Poll(HWND, UINT, UINT_PTR, DWORD) {
    MessageBoxCloser* self = active_;
    if (!self || self->seen_) return;
    HWND box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), &MessageBoxCloser::Find, reinterpret_cast<LPARAM>(&box));
    if (!box) return;
    self->seen_ = true;
    self->caption_ = TextOf(box);
    self->text_ = TextOf(GetDlgItem(box, 0xFFFF));
    KillTimer(nullptr, self->timer_);
    self->timer_ = 0;
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(self->button_, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, self->button_)));
  }

  static inline thread_local MessageBoxCloser* active_ = nullptr;
  int button_;
  UINT_PTR timer_ = 0;
  bool seen_ = false;
  std::wstring caption_, text_;
};

// Dispatches this thread's messages until `done` holds or `limit` has passed;
// returns whether `done` held. For what a window does a message or a timer
// later: PumpMessagesUntil([&] { return status() == L"..."; }).
inline bool PumpMessagesUntil(const std::function<bool()>& done,
                              std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    // Wakes for the next message, or soon, for conditions no message marks.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 10)), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
}

// The DPI CTest runs this program at (QUELBRIN_TEST_DPI, set by
// quelbrin_wine_ui_test), or 0 when it was started some other way.
inline UINT ExpectedDpi() {
  const char* dpi = std::getenv("QUELBRIN_TEST_DPI");
  return dpi ? static_cast<UINT>(std::strtoul(dpi, nullptr, 10)) : 0;
}

}  // namespace win32_test
