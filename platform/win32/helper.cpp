// The helper's start-up on Windows.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/elevation/helper_service.h"
#include "platform/win32/win32_util.h"

namespace platform::helper {
namespace {

Result<std::wstring> SystemFolder() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (n == 0) return win32::LastError();
    if (n < folder.size()) {
      folder.resize(n);
      return folder;
    }
    folder.resize(n);
  }
}

}  // namespace

Result<std::u16string> SystemHostsFile() {
  const Result<std::wstring> folder = SystemFolder();
  if (!folder) return folder.error();
  const std::wstring hosts = folder.value() + L"\\drivers\\etc\\hosts";
  return std::u16string(hosts.begin(), hosts.end());
}

Status ConfineHelper() {
  const Result<std::wstring> folder = SystemFolder();
  if (!folder) return folder.error();
  // What the system made for this token and the file layer needs: the
  // system's folders, and the data folder of the account it runs as.
  constexpr const wchar_t* kKept[] = {L"SystemRoot", L"windir", L"SystemDrive", L"LOCALAPPDATA", L"TEMP", L"TMP"};
  std::vector<std::wstring> names;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
      const std::wstring e(entry);
      const std::size_t equals = e.find(L'=', 1);  // names such as =C: start with one
      if (equals != std::wstring::npos) names.push_back(e.substr(0, equals));
    }
    FreeEnvironmentStringsW(block);
  }
  for (const std::wstring& name : names) {
    bool kept = false;
    for (const wchar_t* k : kKept) kept = kept || _wcsicmp(k, name.c_str()) == 0;
    if (!kept && name[0] != L'=' && !SetEnvironmentVariableW(name.c_str(), nullptr)) return win32::LastError();
  }
  if (!SetEnvironmentVariableW(L"PATH", folder.value().c_str()) || !SetCurrentDirectoryW(folder.value().c_str()))
    return win32::LastError();
  RequireSecurePaths();
  return Done{};
}

}  // namespace platform::helper
