// The window's file layer, whose writes of the hosts file go through the
// helper with administrator rights once the window has started it
// (platform/elevate.h): the copies, the write and its read-back, which the
// helper makes and reports as the window's own file layer would. Reads stay
// the window's own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/elevate.h"
#include "platform/elevation/helper_protocol.h"
#include "platform/file.h"

namespace platform {

class ElevatedFiles final : public Files {
 public:
  ElevatedFiles(Files& own, Elevation& elevation) : own_(own), elevation_(elevation) {}

  // Whether the helper runs: the writes then go through it.
  bool ThroughHelper() const;
  // Starts the helper (platform/elevate.h: blocks, the prompt included).
  ElevationStatus StartHelper(std::uintptr_t owner);

  Status ReadPieces(const std::u16string& path, const Length& length, const Piece& piece,
                    FileSeen* seen = nullptr) override {
    return own_.ReadPieces(path, length, piece, seen);
  }
  Result<FileStamp> Stamp(const std::u16string& path) override { return own_.Stamp(path); }
  Status Recover(const std::u16string& path) override { return own_.Recover(path); }
  // Through the helper while it runs. A write there needs the new bytes at
  // hand, kMaxFileBytes at most (beyond it: helper::TooLarge()); the file as
  // `expected` saw it, or else as a read now sees it, is the one the helper
  // is to write. A channel that fails takes the helper with it: the write
  // is then the window's own again, as is every later one.
  Status KeepCopies(const std::u16string& path) override;
  Status Write(const std::u16string& path, const Source& source, WriteMode mode = WriteMode::Normal,
               const FileSeen* expected = nullptr, Written* written = nullptr) override;
  // The window's own append while the helper does not run; through the
  // helper the whole file is written (Appended::NotAsSeen), as it asks.
  Result<Appended> Append(const std::u16string& path, std::string_view added, const FileSeen& expected,
                          const Written* last) override {
    if (ThroughHelper()) return Appended::NotAsSeen;
    return own_.Append(path, added, expected, last);
  }
  // An append is the window's own: so is its read-back.
  Result<bool> HoldsAppended(const std::u16string& path, const Written& written, std::uint64_t from,
                             std::string_view added, FileSeen* seen) override {
    return own_.HoldsAppended(path, written, from, added, seen);
  }
  // The helper's read-back of the write that it made last, where that is
  // the write asked about; else the window's own read.
  Result<bool> Holds(const std::u16string& path, const Written& written, FileSeen* seen = nullptr) override;

 private:
  Result<helper::Reply> Ask(const helper::Request& request);

  Files& own_;
  Elevation& elevation_;
  mutable std::mutex mutex_;  // the channel: one request at a time
  std::unique_ptr<ByteChannel> helper_;
  std::optional<helper::Reply> lastWrite_;
};

}  // namespace platform
