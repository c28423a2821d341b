// Starts the Windows program (build/windows/quelbrin.exe) as a process of its
// own, on a desktop of the test's own, answers the box it shows with OK and
// waits for it to end; reads every text in the box first.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/own_desktop.h"

namespace test_support {

// build/windows/quelbrin.exe, from build/windows/tests/security/.
inline std::filesystem::path Program() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path().parent_path().parent_path() / "quelbrin.exe";
}

namespace run_detail {

struct Found {
  DWORD pid;
  const wchar_t* cls;
  HWND window = nullptr;
};

inline BOOL CALLBACK FindWindowOf(HWND w, LPARAM found) {
  auto* f = reinterpret_cast<Found*>(found);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  wchar_t cls[32] = {};
  GetClassNameW(w, cls, 32);
  if (pid != f->pid || std::wstring(cls) != f->cls) return TRUE;
  f->window = w;
  return FALSE;
}

inline HWND WindowOf(DWORD pid, const wchar_t* cls) {
  Found found{pid, cls};
  EnumWindows(&FindWindowOf, reinterpret_cast<LPARAM>(&found));
  return found.window;
}

// A window's text, also where the window is another process's control
// (GetWindowTextW gives only captions there).
inline std::wstring TextOf(HWND w) {
  wchar_t buffer[4096] = {};
  SendMessageTimeoutW(w, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, nullptr);
  return buffer;
}

inline BOOL CALLBACK CollectText(HWND w, LPARAM text) {
  *reinterpret_cast<std::wstring*>(text) += TextOf(w) + L"\n";
  return TRUE;
}

}  // namespace run_detail

struct Outcome {
  bool boxShown = false;
  std::wstring text;  // every text in the box
  bool windowShown = false;
  DWORD exitCode = STILL_ACTIVE;
};

struct HowToRun {
  // The box is read until its text holds this.
  std::wstring boxHolds = L"不接受命令行参数";
  // Where set, the program's main window is closed once it holds.
  std::function<bool()> done;
  // Started with this token (CreateProcessAsUserW), else with the test's own.
  HANDLE token = nullptr;
};

inline Outcome Run(const std::wstring& arguments, const HowToRun& how = {}) {
  using namespace run_detail;
  Outcome outcome;
  const std::wstring program = Program().wstring();
  std::wstring line = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  OwnDesktop desktop(L"program-run");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop.name();
  PROCESS_INFORMATION process{};
  const BOOL started =
      how.token ? CreateProcessAsUserW(how.token, program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                       nullptr, &startup, &process)
                : CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                 &process);
  if (!started) return outcome;
  desktop.RunOn([&] {
    for (int i = 0; i < 1000; ++i) {
      if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0) break;
      if (HWND box = WindowOf(process.dwProcessId, L"#32770")) {
        outcome.boxShown = true;
        // Its controls are made and filled a moment after the box itself, the
        // longer on a busy machine.
        for (int j = 0; j < 200; ++j) {
          outcome.text = TextOf(box) + L"\n";
          EnumChildWindows(box, &CollectText, reinterpret_cast<LPARAM>(&outcome.text));
          if (outcome.text.find(how.boxHolds) != std::wstring::npos) break;
          Sleep(25);
        }
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        break;
      }
      if (HWND main = WindowOf(process.dwProcessId, L"QuelbrinMain")) {
        outcome.windowShown = true;
        if (how.done && how.done()) {
          PostMessageW(main, WM_CLOSE, 0, 0);
          break;
        }
      }
    }
  });
  if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
  GetExitCodeProcess(process.hProcess, &outcome.exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return outcome;
}

}  // namespace test_support
