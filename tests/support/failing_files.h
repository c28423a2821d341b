// The system's files, with reads or writes that can be made to fail, and
// reads that can be made to throw, as a decoder or an allocation can.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>

#include "platform/file.h"

namespace test_support {

class FailingFiles : public platform::Files {
 public:
  platform::Status Write(const std::u16string& path, std::string_view bytes, platform::WriteMode mode) override {
    if (failWrite) return platform::Error{EACCES, "Permission denied", true};
    return platform::SystemFiles().Write(path, bytes, mode);
  }
  platform::Status ReadPieces(const std::u16string& path, const platform::Length& length,
                              const platform::Piece& piece) override {
    if (throwOnRead) throw std::runtime_error(kThrown);
    if (failRead) return platform::Error{EACCES, "Permission denied", true};
    return platform::SystemFiles().ReadPieces(path, length, piece);
  }
  platform::Result<bool> Holds(const std::u16string& path, std::string_view bytes) override {
    return platform::SystemFiles().Holds(path, bytes);
  }
  platform::Status KeepCopies(const std::u16string& path) override { return platform::SystemFiles().KeepCopies(path); }
  platform::Status Recover(const std::u16string& path) override { return platform::SystemFiles().Recover(path); }
  bool failRead = false;
  bool failWrite = false;
  bool throwOnRead = false;
  static constexpr const char* kThrown = "thrown on purpose";
};

}  // namespace test_support
