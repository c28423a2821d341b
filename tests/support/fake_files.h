// Files kept in memory, which can be told to fail, and which note each call
// (and, when given one, each read and write in a log shared with other
// fakes). Safe to call from several threads at once; the hooks run under
// its lock.
#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "text/utf8.h"

namespace test_support {

class FakeFiles : public platform::Files {
 public:
  explicit FakeFiles(std::vector<std::string>* log = nullptr) : log_(log) {}

  platform::Status Recover(const std::u16string& path) override {
    const std::lock_guard<std::recursive_mutex> lock(m_);
    calls.push_back("recover " + platform::ToUtf8(path));
    if (failRecover) return recoverFailure;
    return platform::Done{};
  }
  platform::Status ReadPieces(const std::u16string& path, const platform::Length& length,
                              const platform::Piece& piece, platform::FileSeen* seen) override {
    std::string bytes;
    {
      const std::lock_guard<std::recursive_mutex> lock(m_);
      if (!writing_) {  // a write's own source reading the file is part of the write
        Note("read");
        reads.push_back(path);
      }
      if (failRead) return readFailure;
      auto it = content.find(path);
      if (it == content.end()) return platform::Error{ENOENT, "No such file or directory", false};
      bytes = it->second;
      if (afterRead) afterRead(it->second);
    }
    length(bytes.size());
    for (std::size_t at = 0; at < bytes.size() || at == 0; at += piecesOf) {
      piece(std::string_view(bytes).substr(at, piecesOf));
      if (bytes.empty()) break;
    }
    if (seen) *seen = SeenOf(bytes);
    return platform::Done{};
  }
  platform::Status Write(const std::u16string& path, const platform::Source& source, platform::WriteMode mode,
                         const platform::FileSeen* expected, platform::Written* written) override {
    {
      const std::lock_guard<std::recursive_mutex> lock(m_);
      Note(mode == platform::WriteMode::Normal ? "write" : "write even if read-only");
      ++writes;
      if (failWrite) return platform::Error{EACCES, "Permission denied", true};
      if (readOnly && mode == platform::WriteMode::Normal)
        return platform::Error{EACCES, "Permission denied", true, true};
      if (beforeWrite) beforeWrite(content[path]);
      writing_ = true;
    }
    // Unlocked: the source may read the file on a thread of its own.
    std::string bytes;
    const platform::Status made = source.Pieces([&bytes](std::string_view piece) {
      bytes.append(piece);
      return true;
    });
    const std::lock_guard<std::recursive_mutex> lock(m_);
    writing_ = false;
    if (!made) return made;
    // Only over the file a read saw.
    if (expected) {
      auto it = content.find(path);
      if (it == content.end() || !SeenOf(it->second).stamp.SameAs(expected->stamp))
        return platform::OvertakenError(path);
    }
    content[path] = bytes;
    if (written) *written = platform::WrittenOf(bytes);
    if (tamper) tamper(content[path]);
    if (failAfterWriting) return *failAfterWriting;
    return platform::Done{};
  }
  platform::Result<bool> Holds(const std::u16string& path, const platform::Written& written,
                               platform::FileSeen* seen) override {
    const std::lock_guard<std::recursive_mutex> lock(m_);
    calls.push_back("holds");
    auto it = content.find(path);
    if (it == content.end()) return platform::Error{ENOENT, "No such file or directory", false};
    // As the system's: what was written, followed by anything appended since.
    const std::string& held = it->second;
    if (held.size() < written.length) return false;
    if (platform::WrittenOf(std::string_view(held).substr(0, written.length)).fingerprint != written.fingerprint)
      return false;
    if (seen)
      *seen = held.size() == written.length ? SeenOf(held) : platform::SightOfWritten(SeenOf(held).stamp, written);
    return true;
  }
  platform::Result<platform::FileStamp> Stamp(const std::u16string& path) override {
    const std::lock_guard<std::recursive_mutex> lock(m_);
    calls.push_back("stamp");
    if (failRead) return readFailure;
    auto it = content.find(path);
    if (it == content.end()) return platform::Error{ENOENT, "No such file or directory", false};
    return SeenOf(it->second).stamp;
  }
  platform::Status KeepCopies(const std::u16string& path) override {
    const std::lock_guard<std::recursive_mutex> lock(m_);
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
  std::optional<platform::Error> failAfterWriting;  // a write that fails once the new content is there
  platform::Error copiesFailure{EROFS, "Read-only file system", false};
  bool readOnly = false;  // the file is marked read-only
  // Another program, changing the file right after each write.
  std::function<void(std::string&)> tamper;
  // Another program, changing the file after the read and before each write
  // (where it is missing, an empty one stands there for it to change).
  std::function<void(std::string&)> beforeWrite;
  // Another program, changing the file right after a read took its bytes.
  std::function<void(std::string&)> afterRead;
  bool timesTell = true;
  // How many bytes a read hands over at a time.
  std::size_t piecesOf = std::string::npos;

 private:
  // What a read sees of a file that holds `bytes`: a file whose times change
  // with its content, and tell; or, without timesTell, times that stay as
  // they were, as for changes within one step of the clock.
  platform::FileSeen SeenOf(const std::string& bytes) const {
    const platform::Written w = platform::WrittenOf(bytes);
    platform::FileSeen seen;
    seen.stamp.number = 1;
    seen.stamp.length = w.length;
    seen.stamp.modified = seen.stamp.changed = timesTell ? static_cast<std::int64_t>(w.fingerprint) : 0;
    seen.stamp.timesTell = timesTell;
    seen.fingerprint = w.fingerprint;
    return seen;
  }
  void Note(const char* call) {
    calls.push_back(call);
    if (log_) log_->push_back(call);
  }
  std::vector<std::string>* log_;
  std::recursive_mutex m_;
  bool writing_ = false;
};

}  // namespace test_support
