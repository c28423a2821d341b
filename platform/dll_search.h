// Where the program's libraries come from: the system's own folder alone,
// never beside the executable or in the current folder, where anyone who
// can save a file (a browser's Downloads folder) could plant one.
#pragma once

namespace platform {

// Limits every later library search of the process to the system's own
// libraries. First thing in main(), before anything can load one.
// Windows: every DLL search of the process, the system's own among them, to
// the system folder, with or without SetDefaultDllDirectories, and msimg32
// loaded from there (platform/win32/dll_search.h). POSIX: nothing: the
// dynamic linker looks only where the executable, the environment and the
// system's configuration say, never in the current folder by itself.
void LimitLibrarySearch();

// The function `function` of the system library `library` (L"oleacc.dll"),
// for one that the executable does not import. Windows: the library from the
// system folder alone, left loaded; null, with GetLastError() set, where it
// or the function is missing. POSIX: null: the program looks up no library
// of its own accord there.
void* SystemLibraryFunction(const wchar_t* library, const char* function);

}  // namespace platform
