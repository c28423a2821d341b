// Waits until another program shows a top-level window, then closes it and
// waits for that program to end:
//
//   wait_window CLASS CAPTION SECONDS [--leave-open]
//
// Exits 0 once the window was shown and its program ended after WM_CLOSE;
// 1, saying what it saw, when either did not happen within SECONDS. With
// --leave-open it exits 0 as soon as the window is shown, which it leaves
// alone.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  const bool leaveOpen = argc == 5 && std::wcscmp(argv[4], L"--leave-open") == 0;
  if (argc != 4 && !leaveOpen) {
    std::fwprintf(stderr, L"usage: wait_window CLASS CAPTION SECONDS [--leave-open]\n");
    return 2;
  }
  const ULONGLONG deadline = GetTickCount64() + 1000ull * std::wcstoul(argv[3], nullptr, 10);
  HWND window = nullptr;
  while (!(window = FindWindowW(argv[1], argv[2])) || !IsWindowVisible(window)) {
    if (GetTickCount64() >= deadline) {
      std::fwprintf(stderr, L"wait_window: no window of class %ls, caption %ls, %ls\n", argv[1], argv[2],
                    window ? L"hidden" : L"not made");
      return 1;
    }
    Sleep(100);
  }
  RECT place{};
  GetWindowRect(window, &place);
  std::wprintf(L"wait_window: %ls shown, %ld by %ld\n", argv[2], place.right - place.left, place.bottom - place.top);
  if (leaveOpen) return 0;

  DWORD id = 0;
  GetWindowThreadProcessId(window, &id);
  HANDLE program = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  PostMessageW(window, WM_CLOSE, 0, 0);
  const ULONGLONG now = GetTickCount64();
  if (!program || WaitForSingleObject(program, static_cast<DWORD>(now < deadline ? deadline - now : 0)) != WAIT_OBJECT_0) {
    std::fwprintf(stderr, L"wait_window: the program did not end after WM_CLOSE\n");
    return 1;
  }
  CloseHandle(program);
  return 0;
}
