// Where the Windows program finds its DLLs: in the system folder and nowhere
// else, never beside the executable or in the current folder, where anyone
// who can save a file (a browser's Downloads folder) could plant one.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform::win32 {

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

// How a DLL is named to the loader.
enum class DllSearch {
  kSystemFlag,  // LoadLibraryExW with LOAD_LIBRARY_SEARCH_SYSTEM32
  kFullPath,    // the full path in the system folder, for a system without the flag
};

// Limits every later DLL search of the process, the system's own among them,
// to the system folder (SetDefaultDllDirectories, looked up in kernel32), and
// loads msimg32 from there. First thing in WinMain: the executable imports
// only DLLs that the loader takes from the system folder anyway, and none of
// the program's own code that runs before WinMain (its static initialisers)
// loads one.
//
// Where kernel32 has no SetDefaultDllDirectories (Windows 7 without
// KB2533623), it takes the current folder out of the search instead
// (SetDllDirectoryW(L"")), and LoadSystemLibrary names every DLL by its full
// path from then on. Returns how LoadSystemLibrary names DLLs.
DllSearch LimitDllSearch();

// The same with SetDefaultDllDirectories given; nullptr does what a system
// without it gets.
DllSearch LimitDllSearch(SetDefaultDllDirectoriesFn set_default_dll_directories);

// Loads `name` ("dnsapi.dll") from the system folder, or returns nullptr with
// GetLastError() set. The DLLs that the executable delay-loads (msimg32) come
// the same way, through the delay-load helper's notification hook.
HMODULE LoadSystemLibrary(const wchar_t* name);

}  // namespace platform::win32
