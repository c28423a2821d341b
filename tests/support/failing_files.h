// The system's files, with reads or writes that can be made to fail.
#pragma once

#include <cerrno>
#include <string>

#include "platform/file.h"

namespace test_support {

class FailingFiles : public platform::Files {
 public:
  platform::Result<std::string> Read(const std::u16string& path) override {
    if (failRead) return platform::Error{EACCES, "Permission denied", true};
    return platform::SystemFiles().Read(path);
  }
  platform::Status Write(const std::u16string& path, std::string_view bytes) override {
    if (failWrite) return platform::Error{EACCES, "Permission denied", true};
    return platform::SystemFiles().Write(path, bytes);
  }
  platform::Status Recover(const std::u16string& path) override { return platform::SystemFiles().Recover(path); }
  bool failRead = false;
  bool failWrite = false;
};

}  // namespace test_support
