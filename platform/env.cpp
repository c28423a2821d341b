#include "platform/env.h"

namespace platform {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::u16string Get(std::u16string_view name) const override { return GetEnv(std::u16string(name)); }
};

}  // namespace

const Environment& SystemEnvironment() {
  static const ProcessEnvironment environment;
  return environment;
}

}  // namespace platform
