#include "platform/env.h"
#include "platform/win32/win32_util.h"

namespace platform {

std::u16string GetEnv(const std::u16string& name) {
  const std::wstring key = win32::Wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return std::u16string();  // unset, or set to empty text
    if (n < value.size()) return std::u16string(value.begin(), value.begin() + n);
    value.resize(n);
  }
}

}  // namespace platform
