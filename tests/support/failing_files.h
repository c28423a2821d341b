// The system's files, with reads or writes that can be made to fail, and
// reads (and looks at a file's times) that can be made to throw, as a
// decoder or an allocation can.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>

#include "platform/file.h"

namespace test_support {

class FailingFiles : public platform::Files {
 public:
  platform::Status Write(const std::u16string& path, const platform::Source& source, platform::WriteMode mode,
                         const platform::FileSeen* expected, platform::Written* written) override {
    if (failWrite) return platform::Error{EACCES, "Permission denied", true};
    return platform::SystemFiles().Write(path, source, mode, expected, written);
  }
  platform::Result<platform::Appended> Append(const std::u16string& path, std::string_view added,
                                              const platform::FileSeen& expected,
                                              const platform::Written* last) override {
    if (failWrite) return platform::Error{EACCES, "Permission denied", true};
    return platform::SystemFiles().Append(path, added, expected, last);
  }
  platform::Result<bool> HoldsAppended(const std::u16string& path, const platform::Written& written,
                                       std::uint64_t from, std::string_view added, platform::FileSeen* seen) override {
    return platform::SystemFiles().HoldsAppended(path, written, from, added, seen);
  }
  platform::Status ReadPieces(const std::u16string& path, const platform::Length& length,
                              const platform::Piece& piece, platform::FileSeen* seen) override {
    if (throwOnRead) throw std::runtime_error(kThrown);
    if (failRead) return platform::Error{EACCES, "Permission denied", true};
    return platform::SystemFiles().ReadPieces(path, length, piece, seen);
  }
  platform::Result<bool> Holds(const std::u16string& path, const platform::Written& written,
                               platform::FileSeen* seen) override {
    return platform::SystemFiles().Holds(path, written, seen);
  }
  platform::Result<platform::FileStamp> Stamp(const std::u16string& path) override {
    if (throwOnRead) throw std::runtime_error(kThrown);
    if (failRead) return platform::Error{EACCES, "Permission denied", true};
    return platform::SystemFiles().Stamp(path);
  }
  platform::Status KeepCopies(const std::u16string& path) override { return platform::SystemFiles().KeepCopies(path); }
  platform::Status Recover(const std::u16string& path) override { return platform::SystemFiles().Recover(path); }
  bool failRead = false;
  bool failWrite = false;
  bool throwOnRead = false;
  static constexpr const char* kThrown = "thrown on purpose";
};

}  // namespace test_support
