#include "platform/file.h"

namespace platform {
namespace {

class SystemFileAccess final : public Files {
 public:
  Status Write(const std::u16string& path, std::string_view bytes, WriteMode mode) override {
    return WriteWholeFile(path, bytes, mode);
  }
  Status ReadPieces(const std::u16string& path, const Length& length, const Piece& piece) override {
    return ReadFilePieces(path, length, piece);
  }
  Result<bool> Holds(const std::u16string& path, std::string_view bytes) override { return FileHolds(path, bytes); }
  Status KeepCopies(const std::u16string& path) override { return platform::KeepCopies(path); }
  Status Recover(const std::u16string& path) override { return RecoverFile(path); }
};

}  // namespace

Files& SystemFiles() {
  static SystemFileAccess files;
  return files;
}

}  // namespace platform
