#include <cstdlib>

#include "platform/env.h"
#include "text/utf8.h"

namespace platform {

std::u16string GetEnv(const std::u16string& name) {
  const char* value = std::getenv(ToUtf8(name).c_str());
  return value ? FromUtf8(value) : std::u16string();
}

}  // namespace platform
