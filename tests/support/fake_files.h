// Files kept in memory, which can be told to fail, and which note each read
// and write in a log shared with other fakes.
#pragma once

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"

namespace test_support {

class FakeFiles : public platform::Files {
 public:
  explicit FakeFiles(std::vector<std::string>* log = nullptr) : log_(log) {}

  platform::Result<std::string> Read(const std::u16string& path) override {
    reads.push_back(path);
    if (log_) log_->push_back("read");
    if (failRead) return platform::Error{EACCES, "Permission denied", true};
    auto it = content.find(path);
    if (it == content.end()) return platform::Error{ENOENT, "No such file or directory", false};
    return it->second;
  }
  platform::Status Write(const std::u16string& path, std::string_view bytes) override {
    ++writes;
    if (log_) log_->push_back("write");
    if (failWrite) return platform::Error{EACCES, "Permission denied", true};
    content[path] = std::string(bytes);
    return platform::Done{};
  }

  std::map<std::u16string, std::string> content;
  std::vector<std::u16string> reads;
  int writes = 0;
  bool failRead = false;
  bool failWrite = false;

 private:
  std::vector<std::string>* log_;
};

}  // namespace test_support
