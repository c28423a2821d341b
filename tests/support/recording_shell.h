// A shell that opens nothing and notes each address handed to it, with
// ShellExecuteA's arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace test_support {

struct ShellCall {
  std::uintptr_t owner;
  std::string operation, file, parameters, directory;
  int show;
};

class RecordingShell : public platform::Shell {
 public:
  void Execute(std::uintptr_t owner, std::string_view operation, std::string_view file, std::string_view parameters,
               std::string_view directory, int show) override {
    calls.push_back({owner, std::string(operation), std::string(file), std::string(parameters),
                     std::string(directory), show});
  }
  std::vector<ShellCall> calls;
};

}  // namespace test_support
