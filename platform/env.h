// Environment lookup.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The value of the environment variable `name`; empty text when it is unset.
// POSIX: getenv() of the name in UTF-8, its bytes read as UTF-8, a byte that
// is not UTF-8 kept as its escape (text/utf8.h). Windows:
// GetEnvironmentVariableW, in which a name's case does not count; a variable
// set to empty text reads as unset.
std::u16string GetEnv(const std::u16string& name);

// The environment as the program reads it: where the hosts file and the
// user's data folder are found. Tests hand in one of their own, so that no
// test has to change the process's environment while other threads read it.
class Environment {
 public:
  virtual ~Environment() = default;
  // The value of `name`; empty text when it is unset.
  virtual std::u16string Get(std::u16string_view name) const = 0;
};

// The process's own environment, through GetEnv.
const Environment& SystemEnvironment();

}  // namespace platform
