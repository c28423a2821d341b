// Limits its DLL search as the program does, either way: `system-flag`
// (SetDefaultDllDirectories, as kernel32 has it) or `full-path` (as on a
// system without it); or, with `none`, not at all, so that only the
// delay-load hook stands between AlphaBlend and a msimg32.dll beside it. Then
// it calls AlphaBlend, which it delay-loads from msimg32.dll as the program
// does, and loads dnsapi.dll.
//
// Exit code: 0 when both came from the system folder and AlphaBlend drew;
// 2 the search was not limited as asked; 3 AlphaBlend failed; 4 a DLL came
// from elsewhere or not at all.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "platform/win32/dll_search.h"

namespace {

using platform::win32::DllSearch;

bool FromSystemFolder(HMODULE module) {
  wchar_t path[MAX_PATH], system[MAX_PATH];
  const DWORD n = module ? GetModuleFileNameW(module, path, MAX_PATH) : 0;
  const std::wstring file(path, n);
  const std::wstring systemFolder(system, GetSystemDirectoryW(system, MAX_PATH));
  return n > 0 && lstrcmpiW(file.substr(0, file.find_last_of(L'\\')).c_str(), systemFolder.c_str()) == 0;
}

bool AlphaBlendDraws() {
  const BITMAPINFO info{{sizeof(BITMAPINFOHEADER), 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0}, {}};
  void* bits = nullptr;
  HDC source = CreateCompatibleDC(nullptr);
  HDC target = CreateCompatibleDC(nullptr);
  HBITMAP a = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HBITMAP b = CreateDIBSection(target, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  SelectObject(source, a);
  SelectObject(target, b);
  const BOOL drawn = AlphaBlend(target, 0, 0, 1, 1, source, 0, 0, 1, 1, BLENDFUNCTION{AC_SRC_OVER, 0, 128, 0});
  DeleteDC(source);
  DeleteDC(target);
  DeleteObject(a);
  DeleteObject(b);
  return drawn;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring way = argc > 1 ? argv[1] : L"";
  if (way == L"full-path" && platform::win32::LimitDllSearch(nullptr) != DllSearch::kFullPath) return 2;
  if (way == L"system-flag" && platform::win32::LimitDllSearch() != DllSearch::kSystemFlag) return 2;
  if (!AlphaBlendDraws()) return 3;
  if (!FromSystemFolder(GetModuleHandleW(L"msimg32.dll")) ||
      !FromSystemFolder(platform::win32::LoadSystemLibrary(L"dnsapi.dll")))
    return 4;
  return 0;
}
