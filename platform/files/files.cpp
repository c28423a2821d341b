/*
 * Forwards each call of the Files interface to the platform's free functions, so callers can work
 * through the interface instead of calling those functions directly. The adapter holds no state:
 * paths, expectations and results pass straight through, and a failure comes back just as the free
 * function reported it. Callers get the one shared instance from the accessor at the end.
 */
#include "platform/file.h"

namespace platform {
namespace {

class SystemFileAccess final : public Files {
 public:
  Status ReadPieces(const std::u16string& path, const Length& length, const Piece& piece, FileSeen* seen) override {
    return ReadFilePieces(path, length, piece, seen);
  }
  Result<bool> Holds(const std::u16string& path, const Written& written, FileSeen* seen) override {
    return FileHolds(path, written, seen);
  }
  Result<FileStamp> Stamp(const std::u16string& path) override { return FileStampOf(path); }
  Status Write(const std::u16string& path, const Source& source, WriteMode mode, const FileSeen* expected,
               Written* written) override {
    return WriteWholeFile(path, source, mode, expected, written);
  }
  Result<Appended> Append(const std::u16string& path, std::string_view added, const FileSeen& expected,
                          const Written* last) override {
    return AppendToFile(path, added, expected, last);
  }
  Result<bool> HoldsAppended(const std::u16string& path, const Written& written, std::uint64_t from,
                             std::string_view added, FileSeen* seen) override {
    return FileHoldsAppended(path, written, from, added, seen);
  }
  // The qualifier is needed: the plain name would find this member first and call itself without
  // end.
  Status KeepCopies(const std::u16string& path) override { return platform::KeepCopies(path); }
  Status Recover(const std::u16string& path) override { return RecoverFile(path); }
};

}  // namespace

Files& SystemFiles() {
  // Built on the first call, even if threads race to it; callers borrow the reference and must not
  // delete it.
  static SystemFileAccess files;
  return files;
}

}  // namespace platform
