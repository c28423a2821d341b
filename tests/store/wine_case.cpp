// The two Windows calls whose Wine form loses a line of a program outside
// Wine (tests/store/wine_semantics.sh), each made once, plainly:
//   wine_case replace TARGET REPLACEMENT BACKUP   ReplaceFileW, as the swap makes it
//   wine_case append FILE READY                   a write at the end of FILE (as
//                                                 platform::sys::File::Append makes
//                                                 it), once the file READY is made
// It prints what the call answered.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  const std::wstring what = argc > 1 ? argv[1] : L"";
  if (what == L"replace" && argc == 5) {
    const BOOL ok = ReplaceFileW(argv[2], argv[3], argv[4], 0, nullptr, nullptr);
    std::printf("ReplaceFileW: %s, error %lu\n", ok ? "done" : "failed", ok ? 0ul : GetLastError());
    return 0;
  }
  if (what == L"append" && argc == 4) {
    HANDLE file = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    OVERLAPPED atEnd{};
    atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFFu;  // wherever the end is by then
    DWORD done = 0;
    const BOOL ok = WriteFile(file, "0.0.0.0 ours.example\r\n", 22, &done, &atEnd);
    std::printf("WriteFile at the end: %s, %lu bytes\n", ok ? "done" : "failed", done);
    CloseHandle(file);
    return 0;
  }
  std::fprintf(stderr, "usage: wine_case replace TARGET REPLACEMENT BACKUP | append FILE READY\n");
  return 2;
}
