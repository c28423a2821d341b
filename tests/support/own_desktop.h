// A desktop of a test's own for the windows of a program it starts, which
// would otherwise take the foreground and the focus from the windows of the
// other tests in the same Wine prefix. Windows of another desktop are seen
// and reached only from a thread that is on it (RunOn).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace test_support {

class OwnDesktop {
 public:
  // `purpose` tells the desktops of several tests apart.
  explicit OwnDesktop(const std::wstring& purpose)
      : name_(L"quelbrin-" + purpose + L"-" + std::to_wstring(GetCurrentProcessId())),
        desktop_(CreateDesktopW(name_.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr)) {}
  ~OwnDesktop() {
    if (desktop_) CloseDesktop(desktop_);
  }
  OwnDesktop(const OwnDesktop&) = delete;
  OwnDesktop& operator=(const OwnDesktop&) = delete;

  HDESK get() const { return desktop_; }
  // For STARTUPINFOW::lpDesktop.
  wchar_t* name() { return name_.data(); }

  // Runs `work` on a thread of this desktop and waits for it.
  template <typename Work>
  void RunOn(Work&& work) const {
    std::thread on([&] {
      if (SetThreadDesktop(desktop_))
        std::forward<Work>(work)();
      else
        ADD_FAILURE() << "SetThreadDesktop: " << GetLastError();
    });
    on.join();
  }

 private:
  std::wstring name_;
  HDESK desktop_;
};

}  // namespace test_support
