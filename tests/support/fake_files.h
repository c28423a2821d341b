// Files kept in memory, which can be told to fail, and which note each call
// (and, when given one, each read and write in a log shared with other
// fakes).
#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/utf8.h"

namespace test_support {

class FakeFiles : public platform::Files {
 public:
  explicit FakeFiles(std::vector<std::string>* log = nullptr) : log_(log) {}

  platform::Status Recover(const std::u16string& path) override {
    calls.push_back("recover " + platform::ToUtf8(path));
    if (failRecover) return recoverFailure;
    return platform::Done{};
  }
  platform::Status ReadPieces(const std::u16string& path, const platform::Length& length,
                              const platform::Piece& piece) override {
    Note("read");
    reads.push_back(path);
    if (failRead) return readFailure;
    auto it = content.find(path);
    if (it == content.end()) return platform::Error{ENOENT, "No such file or directory", false};
    length(it->second.size());
    piece(it->second);
    return platform::Done{};
  }
  platform::Status Write(const std::u16string& path, std::string_view bytes, platform::WriteMode mode) override {
    Note(mode == platform::WriteMode::Normal ? "write" : "write even if read-only");
    ++writes;
    if (failWrite) return platform::Error{EACCES, "Permission denied", true};
    if (readOnly && mode == platform::WriteMode::Normal) return platform::Error{EACCES, "Permission denied", true, true};
    content[path] = std::string(bytes);
    if (tamper) tamper(content[path]);
    return platform::Done{};
  }
  platform::Result<bool> Holds(const std::u16string& path, std::string_view bytes) override {
    calls.push_back("holds");
    auto it = content.find(path);
    if (it == content.end()) return platform::Error{ENOENT, "No such file or directory", false};
    return it->second == bytes;
  }
  platform::Status KeepCopies(const std::u16string& path) override {
    Note("keep copies");
    if (failCopies) return copiesFailure;
    auto it = content.find(path);
    if (it != content.end()) copies.push_back(it->second);
    return platform::Done{};
  }

  std::map<std::u16string, std::string> content;
  std::vector<std::u16string> reads;
  std::vector<std::string> calls;
  int writes = 0;
  std::vector<std::string> copies;  // what KeepCopies saw, in turn
  bool failRecover = false;
  platform::Error recoverFailure{EINVAL, "the record is damaged", false};
  bool failRead = false;
  platform::Error readFailure{EACCES, "Permission denied", true};
  bool failWrite = false;
  bool failCopies = false;
  platform::Error copiesFailure{EROFS, "Read-only file system", false};
  bool readOnly = false;  // the file is marked read-only
  // Another program, changing the file right after each write.
  std::function<void(std::string&)> tamper;

 private:
  void Note(const char* call) {
    calls.push_back(call);
    if (log_) log_->push_back(call);
  }
  std::vector<std::string>* log_;
};

}  // namespace test_support
