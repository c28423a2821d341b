// The Windows program's command line, as a user may give it: started as a
// process of its own with any argument (outside its helper mode, whose own
// tests try it), it says so in a box, naming what it refused, and ends before
// any window or file work.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "text/utf8.h"
#include "tests/support/environment.h"
#include "tests/support/own_desktop.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;

// build/windows/quelbrin.exe, from build/windows/tests/security/.
fs::path Program() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path().parent_path().parent_path() / "quelbrin.exe";
}

struct Found {
  DWORD pid;
  HWND box = nullptr;
};

BOOL CALLBACK FindBox(HWND w, LPARAM found) {
  auto* f = reinterpret_cast<Found*>(found);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  wchar_t cls[16] = {};
  GetClassNameW(w, cls, 16);
  if (pid != f->pid || std::wstring(cls) != L"#32770") return TRUE;
  f->box = w;
  return FALSE;
}

// A window's text, also where the window is another process's control
// (GetWindowTextW gives only captions there).
std::wstring TextOf(HWND w) {
  wchar_t buffer[2048] = {};
  SendMessageTimeoutW(w, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, nullptr);
  return buffer;
}

BOOL CALLBACK CollectText(HWND w, LPARAM text) {
  *reinterpret_cast<std::wstring*>(text) += TextOf(w) + L"\n";
  return TRUE;
}

struct Outcome {
  bool boxShown = false;
  std::wstring text;  // every text in the box
  DWORD exitCode = STILL_ACTIVE;
};

// Starts the program with `arguments`, answers the box it shows with OK,
// and waits for it to end.
Outcome Start(const std::wstring& arguments) {
  Outcome outcome;
  const std::wstring program = Program().wstring();
  std::wstring line = L"\"" + program + L"\" " + arguments;
  test_support::OwnDesktop desktop(L"command-line");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop.name();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return outcome;
  desktop.RunOn([&] {
    Found found{process.dwProcessId};
    for (int i = 0; i < 1000 && !found.box; ++i) {
      if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0) break;
      EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&found));
    }
    if (found.box) {
      outcome.boxShown = true;
      // Its controls are made and filled a moment after the box itself, the
      // longer on a busy machine.
      for (int i = 0; i < 200; ++i) {
        outcome.text = TextOf(found.box) + L"\n";
        EnumChildWindows(found.box, &CollectText, reinterpret_cast<LPARAM>(&outcome.text));
        if (outcome.text.find(L"不接受命令行参数") != std::wstring::npos) break;
        Sleep(25);
      }
      PostMessageW(found.box, WM_COMMAND, IDOK, 0);
    }
  });
  if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
  GetExitCodeProcess(process.hProcess, &outcome.exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return outcome;
}

TEST(CommandLine, AnyArgumentIsRefusedInABoxBeforeAnyFileWork) {
  TempDir dir;
  const std::string untidy = "127.0.0.1 localhost\r\n";
  WriteBytes(dir.HostsFile(), untidy);
  // The program, were it to start, would tidy this file.
  test_support::ScopedEnv comspec("ComSpec", dir.ComSpec());
  struct Row {
    std::wstring arguments;
    std::wstring named;
  };
  const Row rows[] = {
      {L"-platform evil", L"\"-platform\""},
      {L"/?", L"\"/?\""},
      {L"--hand-over", L"\"--hand-over\""},
      {L"\"C:\\用户 目录\\hosts\"", L"\"C:\\用户 目录\\hosts\""},  // named in full, whatever the code page
      {L"--hand-over=0123456789abcdef0123456789abcdef.00.2f.x -style fusion",
       L"\"--hand-over=0123456789abcdef0123456789abcdef.00.2f.x\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(platform::ToUtf8(std::u16string(row.arguments.begin(), row.arguments.end())));
    const Outcome outcome = Start(row.arguments);
    ASSERT_TRUE(outcome.boxShown);
    EXPECT_NE(outcome.text.find(L"不接受命令行参数"), std::wstring::npos);
    EXPECT_NE(outcome.text.find(row.named), std::wstring::npos);
    EXPECT_EQ(outcome.text.find(L"Quelbrin\n"), 0u);  // the box's caption
    EXPECT_EQ(outcome.exitCode, 2u);
    EXPECT_EQ(ReadBytes(dir.HostsFile()), untidy);
  }
}

}  // namespace

namespace {

// The helper mode takes its own three arguments and nothing else, and shows
// nothing: a command line that only starts like it ends the program at once.
TEST(CommandLine, TheHelperModeTakesOnlyItsOwnArgumentsAndShowsNothing) {
  TempDir dir;
  const std::string untidy = "127.0.0.1 localhost\r\n";
  WriteBytes(dir.HostsFile(), untidy);
  test_support::ScopedEnv comspec("ComSpec", dir.ComSpec());
  for (const std::wstring& arguments :
       {std::wstring(L"--helper"), std::wstring(L"--helper \\\\.\\pipe\\quelbrin-0123456789abcdef0123456789abcdef"),
        std::wstring(L"--helper \\\\.\\pipe\\other 4 more"), std::wstring(L"--helper x 1")}) {
    SCOPED_TRACE(platform::ToUtf8(std::u16string(arguments.begin(), arguments.end())));
    const Outcome outcome = Start(arguments);
    EXPECT_FALSE(outcome.boxShown);
    EXPECT_EQ(outcome.exitCode, 2u);
    EXPECT_EQ(ReadBytes(dir.HostsFile()), untidy);
  }
}

}  // namespace
