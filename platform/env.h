// Environment lookup.
#pragma once

#include <string>

namespace platform {

// The value of the environment variable `name`; empty text when it is unset.
std::u16string GetEnv(const std::u16string& name);

}  // namespace platform
