#include "platform/file.h"

namespace platform {
namespace {

class SystemFileAccess final : public Files {
 public:
  Result<std::string> Read(const std::u16string& path) override { return ReadWholeFile(path); }
  Status Write(const std::u16string& path, std::string_view bytes) override {
    return WriteWholeFile(path, bytes);
  }
  Status Recover(const std::u16string& path) override { return RecoverFile(path); }
};

}  // namespace

Files& SystemFiles() {
  static SystemFileAccess files;
  return files;
}

}  // namespace platform
