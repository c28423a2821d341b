// Runs a program as the user starts it from the desktop, with no
// administrator rights: with the limited token linked to this process's
// elevated one (under Wine every process is elevated), or with this
// process's own where it is not elevated; waits for it to end:
//
//   as_user PROGRAM [ARGUMENT ...]
//
// Exits with the program's exit code; 120, saying why, where it could not
// be started.
#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/support/user_token.h"

namespace {

// An argument quoted as CommandLineToArgvW splits it back.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fwprintf(stderr, L"usage: as_user PROGRAM [ARGUMENT ...]\n");
    return 120;
  }
  std::wstring line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? L" " : L"") + Quoted(argv[i]);
  const test_support::UserToken user;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!user.Start(nullptr, line.data(), 0, nullptr, nullptr, &startup, &process)) {
    std::fwprintf(stderr, L"as_user: could not start %ls: error %lu\n", argv[1], GetLastError());
    return 120;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 120;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
