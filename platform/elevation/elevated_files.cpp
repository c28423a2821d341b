#include "platform/elevation/elevated_files.h"

#include <utility>

namespace platform {

bool ElevatedFiles::ThroughHelper() const {
  const std::lock_guard lock(mutex_);
  return helper_ != nullptr;
}

ElevationStatus ElevatedFiles::StartHelper(std::uintptr_t owner) {
  Elevated<std::unique_ptr<ByteChannel>> started = elevation_.StartHelper(owner);
  if (!started) return started.error();
  const std::lock_guard lock(mutex_);
  helper_ = std::move(started).value();
  return Done{};
}

Result<helper::Reply> ElevatedFiles::Ask(const helper::Request& request) {
  const std::lock_guard lock(mutex_);
  if (!helper_) return Error{};  // not asked for: the callers check first
  Status sent = helper::SendRequest(*helper_, request);
  Result<helper::Reply> reply = sent ? helper::ReadReply(*helper_) : Result<helper::Reply>(sent.error());
  if (!reply) helper_.reset();  // gone, or no longer to be trusted
  return reply;
}

Status ElevatedFiles::KeepCopies(const std::u16string& path) {
  if (!ThroughHelper()) return own_.KeepCopies(path);
  const Result<FileStamp> stamp = own_.Stamp(path);
  if (!stamp) return stamp.error();
  Result<helper::Reply> reply = Ask({helper::Request::Kind::KeepCopies, helper::IdentityOf(stamp.value()), 0, WriteMode::Normal, {}});
  // Ask drops a helper that fails to answer: the copies are the window's own again.
  if (!reply) return own_.KeepCopies(path);
  return reply.value().status;
}

Status ElevatedFiles::Write(const std::u16string& path, const Source& source, WriteMode mode, const FileSeen* expected,
                            Written* written) {
  if (!ThroughHelper()) return own_.Write(path, source, mode, expected, written);
  helper::Request request{helper::Request::Kind::Write, {}, 0, mode, {}};
  bool tooLarge = false;
  const Status made = source.Pieces([&](std::string_view piece) {
    if (piece.size() > helper::kMaxFileBytes - request.bytes.size()) {
      tooLarge = true;
      return false;
    }
    request.bytes.append(piece);
    return true;
  });
  if (tooLarge) return helper::TooLarge(request.bytes.size());
  if (!made) return made;
  // Looked at once the source has made its pieces, as the own write does.
  FileSeen seen;
  if (expected) {
    seen = *expected;
  } else if (Status read = own_.ReadPieces(path, [](std::uint64_t) {}, [](std::string_view) {}, &seen); !read) {
    return read;
  }
  request.file = helper::IdentityOf(seen.stamp);
  request.fingerprint = seen.fingerprint;
  Result<helper::Reply> reply = Ask(request);
  if (!reply) {
    // The helper has gone (it ends after a while without requests), and Ask
    // dropped it: the write is the window's own again, refused where it
    // needs the rights.
    return own_.Write(path, BytesSource(request.bytes), mode, expected, written);
  }
  if (!reply.value().status) return reply.value().status;
  if (written) *written = reply.value().written;
  const std::lock_guard lock(mutex_);
  lastWrite_ = std::move(reply).value();
  return Done{};
}

Result<bool> ElevatedFiles::Holds(const std::u16string& path, const Written& written, FileSeen* seen) {
  std::optional<helper::Reply> last;
  {
    const std::lock_guard lock(mutex_);
    last = std::exchange(lastWrite_, std::nullopt);
  }
  if (!last || last->written.length != written.length || last->written.fingerprint != written.fingerprint)
    return own_.Holds(path, written, seen);
  if (!last->readBack) return last->readBack.error();
  if (seen) *seen = last->back;
  return last->holds;
}

}  // namespace platform
