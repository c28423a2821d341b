#include "platform/win32/dll_search.h"

#include "platform/dll_search.h"

#include <delayimp.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>

namespace platform::win32 {
namespace {

constexpr int kUnknown = -1;

// How LoadSystemLibrary names DLLs; until LimitDllSearch has run, what the
// system understands.
std::atomic<int> g_search{kUnknown};

SetDefaultDllDirectoriesFn SystemSetDefaultDllDirectories() {
  // kernel32 is in every process, mapped before any of the program's code.
  return reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
}

DllSearch Search() {
  const int known = g_search.load();
  if (known != kUnknown) return static_cast<DllSearch>(known);
  // The LOAD_LIBRARY_SEARCH_* flags came with SetDefaultDllDirectories.
  return SystemSetDefaultDllDirectories() ? DllSearch::kSystemFlag : DllSearch::kFullPath;
}

std::wstring SystemFolder() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (n == 0) return {};
    if (n < folder.size()) {
      folder.resize(n);
      return folder;
    }
    folder.resize(n);  // too small: n is the size it needs
  }
}

}  // namespace

DllSearch LimitDllSearch(SetDefaultDllDirectoriesFn set_default_dll_directories) {
  DllSearch search = DllSearch::kSystemFlag;
  if (!set_default_dll_directories || !set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    // Without the flags the current folder can leave the search, but the
    // executable's own folder cannot: LoadSystemLibrary names full paths.
    SetDllDirectoryW(L"");
    search = DllSearch::kFullPath;
  }
  g_search = static_cast<int>(search);
  // The DLL the executable delay-loads (cmake/scintilla.cmake), loaded now
  // from the system folder: a system DLL that asks for it by its bare name
  // later gets this one, whatever its own search would find. Wine's uxtheme
  // delay-loads it beside the program despite SetDefaultDllDirectories; on
  // a system without the flag, any system DLL would.
  LoadSystemLibrary(L"msimg32.dll");
  return search;
}

DllSearch LimitDllSearch() { return LimitDllSearch(SystemSetDefaultDllDirectories()); }

HMODULE LoadSystemLibrary(const wchar_t* name) {
  if (Search() == DllSearch::kSystemFlag) return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const std::wstring folder = SystemFolder();
  if (folder.empty()) return nullptr;
  // What the DLL imports in turn is looked for in its own folder first.
  const std::wstring path = folder + L'\\' + name;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

namespace {

// The delay-load helper asks before it loads a DLL itself, by its bare name.
FARPROC WINAPI LoadDelayedFromSystemFolder(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary) return nullptr;
  const std::string_view dll(info->szDll);  // an ASCII name from the import table
  const std::wstring name(dll.begin(), dll.end());
  HMODULE module = LoadSystemLibrary(name.c_str());
  // Given nothing, the helper would load the DLL by its bare name itself. A
  // DLL that the system folder lacks ends the program here, as the helper's
  // own failure would (an exception that nothing catches).
  if (!module) std::abort();
  return reinterpret_cast<FARPROC>(module);
}

}  // namespace
}  // namespace platform::win32

namespace platform {

void LimitLibrarySearch() { win32::LimitDllSearch(); }

void* SystemLibraryFunction(const wchar_t* library, const char* function) {
  HMODULE module = win32::LoadSystemLibrary(library);
  return module ? reinterpret_cast<void*>(GetProcAddress(module, function)) : nullptr;
}

}  // namespace platform

// Taken by the delay-load helper in place of the toolchain's empty default.
PfnDliHook __pfnDliNotifyHook2 = platform::win32::LoadDelayedFromSystemFolder;
