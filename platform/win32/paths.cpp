#include "platform/paths.h"

#include "platform/win32/win32_util.h"

namespace platform {
namespace {

Result<std::wstring> DataFolder(const Environment& environment) {
  std::wstring base = win32::Wide(environment.Get(u"LOCALAPPDATA"));
  if (base.empty()) return win32::SystemError(ERROR_ENVVAR_NOT_FOUND);
  while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
  return base + L"\\Quelbrin";
}

}  // namespace

Result<std::u16string> UserDataFolder(const Environment& environment) {
  Result<std::wstring> folder = DataFolder(environment);
  if (!folder) return folder.error();
  return std::u16string(folder.value().begin(), folder.value().end());
}

Result<std::u16string> MakeUserDataFolder(const Environment& environment) {
  Result<std::wstring> folder = DataFolder(environment);
  if (!folder) return folder.error();
  const std::wstring& p = folder.value();
  if (!CreateDirectoryW(p.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return win32::LastError();
  const DWORD attrs = GetFileAttributesW(p.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win32::LastError();
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return win32::SystemError(ERROR_DIRECTORY);
  return std::u16string(p.begin(), p.end());
}

}  // namespace platform
