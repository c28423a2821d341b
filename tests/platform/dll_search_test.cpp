// Where the Windows program takes its DLLs from: its import table names only
// DLLs that the loader takes from the system folder, and a DLL planted beside
// it under a system DLL's name is never loaded, neither while it starts,
// draws the hosts box and opens the About dialog, nor in either way of
// limiting the search (dll_search/search_child.cpp). The control, a program
// that imports msimg32.dll at load time, shows that a planted DLL is loaded
// where the search is not limited, and that the import table check sees it.
//
// The planted DLLs are preferred to Wine's own wherever the loader looks at
// them at all (WINEDLLOVERRIDES native first, in the programs' environment).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/own_desktop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_token.h"

namespace {

namespace fs = std::filesystem;
using test_support::OwnDesktop;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;

fs::path TestFolder() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path();
}

fs::path Program(const std::string& name) {
  return name == "quelbrin.exe" ? fs::path(QUELBRIN_PROGRAM) : TestFolder() / name;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// ---------------------------------------------------------------------------
// The import table.

template <typename T>
T At(const std::string& image, std::size_t offset) {
  T value{};
  if (offset > image.size() || image.size() - offset < sizeof value) throw std::out_of_range("past the end of the file");
  std::memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

// The DLLs that a PE file's import directory names, in lower case.
std::set<std::string> ImportedDlls(const std::string& image) {
  if (At<IMAGE_DOS_HEADER>(image, 0).e_magic != IMAGE_DOS_SIGNATURE) throw std::runtime_error("no MZ header");
  const std::size_t nt = static_cast<std::size_t>(At<IMAGE_DOS_HEADER>(image, 0).e_lfanew);
  if (At<DWORD>(image, nt) != IMAGE_NT_SIGNATURE) throw std::runtime_error("no PE header");
  const auto file = At<IMAGE_FILE_HEADER>(image, nt + sizeof(DWORD));
  const std::size_t optional = nt + sizeof(DWORD) + sizeof file;
  IMAGE_DATA_DIRECTORY imports{};
  switch (At<WORD>(image, optional)) {
    case IMAGE_NT_OPTIONAL_HDR32_MAGIC:
      imports = At<IMAGE_OPTIONAL_HEADER32>(image, optional).DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
      break;
    case IMAGE_NT_OPTIONAL_HDR64_MAGIC:
      imports = At<IMAGE_OPTIONAL_HEADER64>(image, optional).DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
      break;
    default:
      throw std::runtime_error("neither PE32 nor PE32+");
  }
  // Addresses in the image, as offsets in the file.
  const std::size_t sections = optional + file.SizeOfOptionalHeader;
  auto offset = [&](DWORD rva) -> std::size_t {
    for (WORD i = 0; i < file.NumberOfSections; ++i) {
      const auto s = At<IMAGE_SECTION_HEADER>(image, sections + i * sizeof(IMAGE_SECTION_HEADER));
      if (rva >= s.VirtualAddress && rva - s.VirtualAddress < std::max(s.Misc.VirtualSize, s.SizeOfRawData))
        return s.PointerToRawData + (rva - s.VirtualAddress);
    }
    throw std::runtime_error("an address outside every section");
  };
  std::set<std::string> dlls;
  if (imports.VirtualAddress == 0) return dlls;
  for (std::size_t d = offset(imports.VirtualAddress);; d += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const auto descriptor = At<IMAGE_IMPORT_DESCRIPTOR>(image, d);
    if (descriptor.Name == 0) break;  // the all-zero descriptor that ends the table
    const std::size_t name = offset(descriptor.Name);
    const std::size_t end = image.find('\0', name);
    if (end == std::string::npos) throw std::out_of_range("a DLL name past the end of the file");
    dlls.insert(Lower(image.substr(name, end - name)));
  }
  return dlls;
}

// Taken from the system folder whatever lies beside the executable: Windows'
// KnownDLLs, and comctl32, which the manifest binds side by side (version 6).
const std::set<std::string> kSystemFolderOnly = {"kernel32.dll", "user32.dll", "gdi32.dll",    "advapi32.dll",
                                                  "shell32.dll",  "ole32.dll",  "oleaut32.dll", "imm32.dll",
                                                  "msvcrt.dll",   "comctl32.dll"};

struct ImportCase {
  const char* program;
  std::set<std::string> outside;  // the imports outside kSystemFolderOnly
};

void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.program; }

class ImportTable : public ::testing::TestWithParam<ImportCase> {};

TEST_P(ImportTable, NamesOnlyDllsFromTheSystemFolder) {
  const std::set<std::string> dlls = ImportedDlls(ReadBytes(Program(GetParam().program)));
  ASSERT_TRUE(dlls.count("kernel32.dll")) << "the import table was not read";
  std::set<std::string> outside;
  for (const std::string& dll : dlls)
    if (!kSystemFolderOnly.count(dll)) outside.insert(dll);
  EXPECT_EQ(outside, GetParam().outside);
}

INSTANTIATE_TEST_SUITE_P(Programs, ImportTable,
                         ::testing::Values(ImportCase{"quelbrin.exe", {}},
                                           ImportCase{"load_time_import.exe", {"msimg32.dll"}}),
                         [](const auto& info) { return info.index == 0 ? "Quelbrin" : "Control"; });

// ---------------------------------------------------------------------------
// Planted DLLs.

// The names planted beside the program: the DLL it delay-loads and the one
// it loads at run time. Not the DLLs that Windows' own DLLs import: Wine
// resolves their imports beside the program as well (it keeps no KnownDLLs),
// before any of the program's code runs.
const std::vector<std::string> kPlanted = {"msimg32.dll", "dnsapi.dll"};

constexpr DWORD kWait = 30000;  // ms, for a start, a window, an exit

// Runs `until` every 50 ms until it is true or `ms` have passed.
template <typename F>
bool WaitFor(F until, DWORD ms = kWait) {
  for (DWORD waited = 0; waited < ms; waited += 50) {
    if (until()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return until();
}

// A visible top-level window of the process of class `name`.
HWND WindowOf(DWORD process, const wchar_t* name) {
  struct Search {
    DWORD process;
    const wchar_t* name;
    HWND found;
  } search{process, name, nullptr};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        wchar_t name[64] = {};
        GetClassNameW(w, name, 64);
        if (owner != s->process || !IsWindowVisible(w) || std::wcscmp(name, s->name) != 0) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND ChildWithText(HWND parent, const wchar_t* text) {
  struct Search {
    const wchar_t* text;
    HWND found;
  } search{text, nullptr};
  EnumChildWindows(
      parent,
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        wchar_t text[64] = {};
        GetWindowTextW(w, text, 64);
        if (std::wcscmp(text, s->text) != 0) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void Draw(HWND window) { RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN); }

// The program's windows, driven from outside: the main window with its hosts
// box drawn, the About dialog opened and drawn, then both closed.
void DriveQuelbrin(DWORD process) {
  HWND main = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (main = WindowOf(process, L"QuelbrinMain")) != nullptr; }))
      << "the main window never came up";
  Draw(main);
  HWND about = ChildWithText(main, L"关于");
  ASSERT_NE(about, nullptr);
  PostMessageW(about, BM_CLICK, 0, 0);
  HWND dialog = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (dialog = WindowOf(process, L"QuelbrinAbout")) != nullptr; }))
      << "the About dialog never came up";
  Draw(dialog);
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return WindowOf(process, L"QuelbrinAbout") == nullptr; }));
  PostMessageW(main, WM_CLOSE, 0, 0);
}

// This process's environment with `set` in place of the variables of the
// same names, as CreateProcessW takes it.
std::wstring Environment(const std::vector<std::wstring>& set) {
  std::wstring block;
  wchar_t* own = GetEnvironmentStringsW();
  for (const wchar_t* v = own; *v; v += std::wcslen(v) + 1) {
    const std::wstring entry(v);
    const bool replaced = std::any_of(set.begin(), set.end(), [&](const std::wstring& s) {
      const std::size_t name = s.find(L'=') + 1;
      return entry.size() > name && _wcsnicmp(entry.c_str(), s.c_str(), name) == 0;
    });
    if (!replaced) block += entry + L'\0';
  }
  FreeEnvironmentStringsW(own);
  for (const std::wstring& s : set) block += s + L'\0';
  return block + L'\0';
}

// Wine's loader prefers a native DLL to its own for the programs named, for
// the life of the object: the setting for one program in the prefix's
// registry (Software\Wine\AppDefaults\PROGRAM\DllOverrides). Windows
// ignores it.
class PreferPlanted {
 public:
  explicit PreferPlanted(const std::vector<std::wstring>& programs) : programs_(programs) {
    for (const std::wstring& program : programs_)
      for (const std::string& dll : kPlanted) {
        const std::wstring name = fs::path(dll).stem().wstring();
        RegSetKeyValueW(HKEY_CURRENT_USER, Key(program).c_str(), name.c_str(), REG_SZ, L"native,builtin",
                        sizeof L"native,builtin");
      }
  }
  ~PreferPlanted() {
    for (const std::wstring& program : programs_)
      RegDeleteTreeW(HKEY_CURRENT_USER, (L"Software\\Wine\\AppDefaults\\" + program).c_str());
  }
  PreferPlanted(const PreferPlanted&) = delete;
  PreferPlanted& operator=(const PreferPlanted&) = delete;

 private:
  static std::wstring Key(const std::wstring& program) {
    return L"Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides";
  }
  std::vector<std::wstring> programs_;
};

struct PlantCase {
  const char* name;
  const char* program;
  const wchar_t* argument;  // or nullptr
  bool windows;             // the program's own windows, driven from here
  bool loads;               // the planted DLL is expected to be loaded
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

class PlantedDll : public ::testing::TestWithParam<PlantCase> {
 protected:
  // The planted DLLs that were loaded, by the markers they left.
  std::set<std::string> Loaded() const {
    std::set<std::string> loaded;
    for (const std::string& dll : kPlanted)
      if (fs::exists(dir_ / (dll + ".loaded"))) loaded.insert(dll);
    return loaded;
  }

  TempDir dir_;
};

TEST_P(PlantedDll, IsLoadedOnlyWhereTheSearchIsNotLimited) {
  const PlantCase& c = GetParam();
  const fs::path program = dir_ / c.program;
  fs::copy_file(Program(c.program), program);
  for (const std::string& dll : kPlanted) fs::copy_file(TestFolder() / "planted_dll.dll", dir_ / dll);
  const PreferPlanted prefer({program.filename().wstring()});
  // The hosts file that ComSpec leads to, in the same folder, in want of a
  // tidy-up: the write that follows flushes the name cache through dnsapi.
  const std::string hosts = "127.0.0.1 localhost\r\n";
  WriteBytes(dir_.HostsFile(), hosts);
  std::wstring environment = Environment({L"ComSpec=" + (dir_ / "cmd.exe").wstring()});

  std::wstring command = L"\"" + program.wstring() + L"\"" + (c.argument ? std::wstring(L" ") + c.argument : L"");
  OwnDesktop desktop(L"dll-search");
  ASSERT_NE(desktop.get(), nullptr) << GetLastError();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop.name();
  PROCESS_INFORMATION process{};
  // With the user's own token: an elevated window would reach the stand-in
  // through a secure path only, which the user's temporary folder is not.
  const test_support::UserToken user;
  ASSERT_TRUE(user.Start(program.c_str(), command.data(), CREATE_UNICODE_ENVIRONMENT, environment.data(),
                         dir_.path().c_str(), &startup, &process))
      << GetLastError();
  CloseHandle(process.hThread);
  if (c.windows) desktop.RunOn([&] { DriveQuelbrin(process.dwProcessId); });
  const bool ended = WaitForSingleObject(process.hProcess, kWait) == WAIT_OBJECT_0;
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  if (!ended) TerminateProcess(process.hProcess, 1);
  CloseHandle(process.hProcess);
  EXPECT_TRUE(ended) << c.program << " did not end";
  EXPECT_EQ(code, 0u);
  if (c.windows) {
    EXPECT_NE(ReadBytes(dir_.HostsFile()), hosts) << "the program did not tidy the stand-in";
  }

  const std::set<std::string> loaded = Loaded();
  if (c.loads)
    EXPECT_TRUE(loaded.count("msimg32.dll")) << "the control did not load the planted DLL: the test cannot fail";
  else
    EXPECT_TRUE(loaded.empty()) << c.program << " loaded the planted " << *loaded.begin();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, PlantedDll,
    ::testing::Values(PlantCase{"Quelbrin", "quelbrin.exe", nullptr, true, false},
                      PlantCase{"SystemFlag", "search_child.exe", L"system-flag", false, false},
                      PlantCase{"FullPath", "search_child.exe", L"full-path", false, false},
                      PlantCase{"DelayLoadWithoutLimit", "search_child.exe", L"none", false, false},
                      PlantCase{"Control", "load_time_import.exe", nullptr, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
