#include "platform/paths.h"

#include "platform/files/trust.h"
#include "platform/file_system.h"
#include "platform/win32/file_state.h"
#include "platform/win32/security.h"
#include "platform/win32/win32_util.h"

namespace platform {
namespace {

Result<std::wstring> DataFolderPath(const Environment& environment) {
  std::wstring base = win32::Wide(environment.Get(u"LOCALAPPDATA"));
  if (base.empty()) return win32::SystemError(ERROR_ENVVAR_NOT_FOUND);
  while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
  return base + L"\\Quelbrin";
}

}  // namespace

namespace sys {

Result<DataFolder> OpenDataFolder(bool make, const Environment& environment) {
  using win32::LastError;
  using win32::SystemError;
  Result<std::wstring> folder = DataFolderPath(environment);
  if (!folder) return folder.error();
  const std::wstring& p = folder.value();
  DataFolder data{win32::FolderAt(p), std::nullopt};
  if (make && !CreateDirectoryW(p.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return LastError();
  const DWORD attrs = GetFileAttributesW(p.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    return SystemError(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code);
  }
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (make) return SystemError(ERROR_DIRECTORY);
    return SystemError(ERROR_PATH_NOT_FOUND);
  }
  Result<std::optional<Error>> refused = win32::UntrustedData(p, true);
  if (!refused) return refused.error();
  data.untrusted = refused.value();
  if (make && data.untrusted) return *data.untrusted;
  return data;
}

}  // namespace sys

std::u16string FullPath(const std::u16string& path) {
  const std::wstring full = win32::FullPathName(win32::Wide(path));
  return std::u16string(full.begin(), full.end());
}

Result<std::u16string> UserDataFolder(const Environment& environment) {
  Result<std::wstring> folder = DataFolderPath(environment);
  if (!folder) return folder.error();
  return std::u16string(folder.value().begin(), folder.value().end());
}

Result<std::u16string> MakeUserDataFolder(const Environment& environment) {
  Result<sys::DataFolder> folder = sys::OpenDataFolder(true, environment);
  if (!folder) return folder.error();
  return folder.value().folder.Path();
}

}  // namespace platform
