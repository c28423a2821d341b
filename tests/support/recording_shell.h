// A shell that opens nothing and notes each address handed to it, and
// fails or throws when told to.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace test_support {

struct ShellCall {
  std::u16string address;
  std::uintptr_t owner;
  platform::Shell::Operation operation;
};

class RecordingShell : public platform::Shell {
 public:
  platform::Status Open(std::u16string_view address, std::uintptr_t owner, Operation operation) override {
    if (throws) throw std::runtime_error("the shell threw");
    calls.push_back({std::u16string(address), owner, operation});
    if (fails) return *fails;
    return platform::Done{};
  }
  std::vector<ShellCall> calls;
  std::optional<platform::Error> fails;
  bool throws = false;
};

}  // namespace test_support
