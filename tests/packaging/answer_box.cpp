// Waits until another program shows a message box, prints what it says and
// clicks one of its buttons:
//
//   answer_box CAPTION SECONDS BUTTON
//
// Prints, in UTF-8, the box's text on the first line and each button's text
// on a line of its own, then clicks the button whose ID is BUTTON (IDCANCEL
// is 2, IDRETRY 4). Exits 0 once clicked; 1, saying so, when no box with
// that caption and button was shown within SECONDS.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

void print(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  for (char& c : bytes) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fputc('\n', stdout);
}

std::wstring textOf(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

BOOL CALLBACK printChild(HWND child, LPARAM buttons) {
  wchar_t kind[32] = {};
  GetClassNameW(child, kind, 32);
  const bool isButton = _wcsicmp(kind, L"Button") == 0;
  if (isButton == (buttons != 0) && (isButton || _wcsicmp(kind, L"Static") == 0)) {
    const std::wstring text = textOf(child);
    if (!text.empty()) print(text);
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fwprintf(stderr, L"usage: answer_box CAPTION SECONDS BUTTON\n");
    return 2;
  }
  const ULONGLONG deadline = GetTickCount64() + 1000ull * std::wcstoul(argv[2], nullptr, 10);
  const int id = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
  HWND box = nullptr;
  HWND button = nullptr;
  while (!(box = FindWindowW(L"#32770", argv[1])) || !IsWindowVisible(box) || !(button = GetDlgItem(box, id))) {
    if (GetTickCount64() >= deadline) {
      std::fwprintf(stderr, L"answer_box: no box with the caption %ls and a button %d\n", argv[1], id);
      return 1;
    }
    Sleep(100);
  }
  EnumChildWindows(box, printChild, 0);
  EnumChildWindows(box, printChild, 1);
  std::fflush(stdout);
  PostMessageW(button, BM_CLICK, 0, 0);
  return 0;
}
