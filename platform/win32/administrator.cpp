#include "platform/administrator.h"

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

Status ConfineAdministratorWindow() { return Done{}; }

}  // namespace platform
