#include "platform/paths.h"

#include "platform/win32/win32_util.h"

namespace platform {
namespace {

Result<std::wstring> DataFolder() {
  std::wstring base(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), static_cast<DWORD>(base.size()));
    if (n == 0) return win32::SystemError(ERROR_ENVVAR_NOT_FOUND);
    if (n < base.size()) {
      base.resize(n);
      break;
    }
    base.resize(n);
  }
  while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
  return base + L"\\Quelbrin";
}

}  // namespace

std::u16string FullPath(const std::u16string& path) {
  const std::wstring relative(path.begin(), path.end());
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(relative.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return path;
    if (n < full.size()) {
      full.resize(n);
      return std::u16string(full.begin(), full.end());
    }
    full.resize(n);
  }
}

Result<std::u16string> UserDataFolder() {
  Result<std::wstring> folder = DataFolder();
  if (!folder) return folder.error();
  return std::u16string(folder.value().begin(), folder.value().end());
}

Result<std::u16string> MakeUserDataFolder() {
  Result<std::wstring> folder = DataFolder();
  if (!folder) return folder.error();
  const std::wstring& p = folder.value();
  if (!CreateDirectoryW(p.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return win32::LastError();
  const DWORD attrs = GetFileAttributesW(p.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win32::LastError();
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return win32::SystemError(ERROR_DIRECTORY);
  return std::u16string(p.begin(), p.end());
}

}  // namespace platform
