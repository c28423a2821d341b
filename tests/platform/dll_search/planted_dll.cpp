// A DLL to plant beside an executable under the name of a system DLL. When
// it is loaded it leaves a marker beside itself, NAME.dll.loaded, that names
// the program which loaded it. It exports AlphaBlend, so that a program that
// imports msimg32.dll at load time starts with it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#define NOGDI  // AlphaBlend is defined here, not imported
#include <windows.h>

namespace {

void LeaveMarker(HINSTANCE self) {
  wchar_t path[MAX_PATH + 8];
  const DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  lstrcpyW(path + n, L".loaded");
  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  const HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(marker, program, length * sizeof(wchar_t), &written, nullptr);
  CloseHandle(marker);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) LeaveMarker(self);
  return TRUE;
}

extern "C" __declspec(dllexport) BOOL WINAPI AlphaBlend(void*, int, int, int, int, void*, int, int, int, int,
                                                        DWORD) {
  return FALSE;
}
