#include "platform/administrator.h"

#include "platform/file.h"
#include "platform/win32/win32_util.h"

namespace platform {

bool HasAdministratorRights() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  win32::Handle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

// "Run as administrator": the hosts file through a secure path only, where
// the user's own SID makes nothing on the way trusted
// (win32::Trustees::Administrators, platform/win32/security.h).
Status ConfineAdministratorWindow() {
  if (HasAdministratorRights()) RequireSecurePaths();
  return Done{};
}

}  // namespace platform
