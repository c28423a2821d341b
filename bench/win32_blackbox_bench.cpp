// The Windows program as a user starts it, watched from outside: how long
// its window takes to appear, and how long after that the hosts box shows
// the whole file with the caret at its end. Run under Wine by
// quelbrin_bench; prints one "metric seconds" line a figure.
//
//   quelbrin_win32_blackbox EXE FOLDER fresh|restart
// FOLDER holds drivers\etc\hosts, which EXE finds through ComSpec. "fresh":
// the file is first copied from FOLDER\hosts-original; "restart": the file
// as the last run left it, which the tidy-up has nothing more to do to.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/win32_copy.h"
#include "tests/support/user_token.h"

namespace {

using Clock = std::chrono::steady_clock;

// Scintilla's messages, by their numbers in its public interface.
constexpr UINT kSciGetLength = 2006;
constexpr UINT kSciGetCurrentPos = 2008;

std::wstring Wide(const char* s) { return std::wstring(s, s + std::strlen(s)); }

struct Search {
  DWORD process;
  HWND found;
};

// The program's main window, once it is on the screen.
HWND ShownWindowOf(DWORD process) {
  Search s{process, nullptr};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid != s->process || !IsWindowVisible(w) || GetWindow(w, GW_OWNER)) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Asks the box; waits while the program is busy and does not answer.
bool Ask(HWND box, UINT message, DWORD_PTR& answer) {
  return SendMessageTimeoutW(box, message, 0, 0, SMTO_NORMAL, 60000, &answer) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::wstring exe = Wide(argv[1]);
  const std::wstring folder = Wide(argv[2]);
  const bool fresh = std::strcmp(argv[3], "fresh") == 0;
  const std::wstring hosts = folder + L"\\drivers\\etc\\hosts";
  if ((fresh || GetFileAttributesW(hosts.c_str()) == INVALID_FILE_ATTRIBUTES) &&
      !bench::CopySettled(folder + L"\\hosts-original", hosts))
    return 1;
  // Set before the program starts, which inherits it.
  SetEnvironmentVariableW(L"ComSpec", (folder + L"\\cmd.exe").c_str());

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring line = L"\"" + exe + L"\"";
  // Without administrator rights, as from the desktop: under Wine every
  // process is elevated, and an elevated window takes only a secure path.
  const test_support::UserToken user;
  const auto t0 = Clock::now();
  if (!user.Start(exe.c_str(), line.data(), 0, nullptr, nullptr, &si, &pi)) return 1;
  CloseHandle(pi.hThread);

  int rc = 1;
  HWND window = nullptr;
  while (!(window = ShownWindowOf(pi.dwProcessId))) {
    if (WaitForSingleObject(pi.hProcess, 1) == WAIT_OBJECT_0 || Clock::now() - t0 > std::chrono::seconds(60)) break;
  }
  const auto t1 = Clock::now();
  HWND box = window ? FindWindowExW(window, nullptr, L"Scintilla", nullptr) : nullptr;
  if (box) {
    for (;;) {
      DWORD_PTR length = 0, caret = 0;
      if (!Ask(box, kSciGetLength, length) || !Ask(box, kSciGetCurrentPos, caret)) break;
      if (length > 0 && caret == length) {
        const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
        std::printf("window %.6f\n%s %.6f\n", seconds(t1 - t0), fresh ? "shown" : "shown_unchanged",
                    seconds(Clock::now() - t1));
        rc = 0;
        break;
      }
      if (Clock::now() - t1 > std::chrono::seconds(60)) break;
      Sleep(1);
    }
  }
  if (window) PostMessageW(window, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    rc = 1;
  }
  CloseHandle(pi.hProcess);
  return rc;
}
