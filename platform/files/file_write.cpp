// Writing a whole file: swapped in where the new file can be all that the
// old one is, rewritten in place everywhere else (platform/files/file_rewrite.cpp);
// either only while the file is still the one a read saw.
#include <chrono>
#include <memory>
#include <thread>

#include "platform/file.h"
#include "platform/files/file_policy.h"
#include "text/fingerprint.h"
#include "platform/system_error.h"
#include "text/utf8.h"

namespace platform {
namespace sys {
namespace {
std::function<void(Moment)>& MomentHook() {
  static std::function<void(Moment)> hook;
  return hook;
}
}  // namespace

void SetMomentHook(std::function<void(Moment)> hook) { MomentHook() = std::move(hook); }

namespace {
std::chrono::milliseconds& LockWaitSet() {
  static std::chrono::milliseconds wait{10000};
  return wait;
}
}  // namespace

std::chrono::milliseconds LockWait() { return LockWaitSet(); }
void SetLockWait(std::chrono::milliseconds wait) { LockWaitSet() = wait; }

void AtMoment(Moment moment) {
  if (MomentHook()) MomentHook()(moment);
}
}  // namespace sys

namespace policy {

Status StillAsSeen(const sys::FileLocation& location, const sys::File& now, const FileSeen& expected, FileStamp& checked) {
  const Result<FileStamp> stamp = now.Stamp();
  if (!stamp) return stamp.error();
  if (!stamp.value().SameAs(expected.stamp)) return OvertakenError(location.path);
  if (!expected.stamp.timesTell) {
    const Result<std::uint64_t> content = FingerprintOf(now, stamp.value().length);
    if (!content) return content.error();
    if (content.value() != expected.fingerprint) return OvertakenError(location.path);
  }
  checked = stamp.value();
  return Done{};
}

}  // namespace policy

namespace {

// How much is written before the system is asked to start putting it on
// disk: the flush at the end then waits for less.
constexpr std::uint64_t kFlushAhead = std::uint64_t(4) << 20;

// Writes the bytes of `source` to the new file `out`, noting what was
// written. Small pieces are gathered first, so that each write to the
// system is a large one.
Status Fill(const sys::File& out, const Source& source, Written& written) {
  Fingerprint fingerprint;
  std::uint64_t at = 0, flushed = 0;
  std::string gathered;
  Status io = Done{};
  const auto put = [&](std::string_view bytes) {
    io = out.WriteAt(at, bytes);
    if (!io) return false;
    at += bytes.size();
    if (at - flushed >= kFlushAhead) {
      out.StartFlush(flushed, at - flushed);
      flushed = at;
    }
    return true;
  };
  Status made = source.Pieces([&](std::string_view piece) {
    fingerprint.Feed(piece);
    const bool large = piece.size() >= policy::kPiece / 4;
    if (!gathered.empty() && (large || gathered.size() + piece.size() > policy::kPiece)) {
      if (!put(gathered)) return false;
      gathered.clear();
    }
    if (large) return put(piece);
    if (gathered.capacity() == 0) gathered.reserve(policy::kPiece);
    gathered.append(piece);
    return true;
  });
  if (!made) return made;
  if (!io) return io;
  if (!gathered.empty() && !put(gathered)) return io;
  written = Written{at, fingerprint.Value()};
  return Done{};
}

// Appends what the old file `old` holds from `from` to `to` to the file at
// `location`, as the program that wrote it there meant it to go on at the file's
// end.
Status Append(const sys::FileLocation& location, const sys::File& old, std::uint64_t from, std::uint64_t to) {
  sys::File file;
  if (Status opened = sys::OpenRegular(location, sys::Access::Write, file); !opened) return opened;
  const policy::PieceBuffer buffer;
  for (std::uint64_t at = from; at < to;) {
    const std::uint64_t left = to - at;
    const Result<std::size_t> n =
        old.ReadAt(at, buffer.get(), left < policy::kPiece ? static_cast<std::size_t>(left) : policy::kPiece);
    if (!n) return n.error();
    if (n.value() == 0) break;
    if (Status appended = file.Append(std::string_view(buffer.get(), n.value())); !appended) return appended;
    at += n.value();
  }
  return file.Flush();
}

// Once the new file has the name: what other programs append to the old one,
// `old`, after it was checked (as `checked`), goes on at the new one's end,
// until no one has had the old one open for writing for a moment (a program
// that opened it before the swap may write to it a moment later), or for
// 20 ms at most (one that keeps it open is left to it). Only an append is
// carried over, the bytes before it as they were (`expected`); what else
// changes the old file in that moment is lost with it, as with any program
// that replaces a file by renaming another over it. `old` is closed.
Status CarryAppended(const sys::FileLocation& location, sys::File& old, const FileStamp& checked, const FileSeen* expected) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(20);
  FileStamp last = checked;
  bool verified = !expected;
  bool quietBefore = false;
  Status carried = Done{};
  for (;;) {
    const Result<FileStamp> now = old.Stamp();
    if (!now) {
      carried = now.error();
      break;
    }
    const bool grew = !now.value().SameAs(last) && now.value().length > last.length;
    if (grew && !verified) {
      const Result<std::uint64_t> before = policy::FingerprintOf(old, checked.length);
      if (!before) {
        carried = before.error();
        break;
      }
      if (before.value() != expected->fingerprint) break;  // rewritten, not appended to
      verified = true;
    }
    if (grew) {
      carried = Append(location, old, last.length, now.value().length);
      if (!carried) break;
    }
    last = now.value();
    // Quiet twice a moment apart: no one writing to it any more (where the
    // system cannot tell, nothing more come), so that an open that found the
    // old file by its name just before the swap has come through by then.
    const Result<bool> held = sys::OpenForWritingElsewhere(old);
    const bool quiet = held ? !held.value() : !grew;
    if ((quiet && quietBefore) || Clock::now() >= until) break;
    quietBefore = quiet;
    std::this_thread::sleep_for(std::chrono::microseconds(held ? 100 : 1000));
  }
  sys::CloseReplaced(old);
  return carried;
}

// Whether the file a swap took the name from, `out`, is the one checked
// just before, as `checked`: the same file and, where a read saw it
// (`expected`), as long, last written at the same time and, where its times
// cannot tell, holding the same bytes; or longer, its first bytes the ones
// seen: appended to since, which the carry-over takes on to the new file.
// The swap itself has changed the time of its last change of status, by the
// rename.
Status SameSwappedOut(const sys::FileLocation& location, const sys::File& out, const FileStamp& checked,
                      const FileSeen* expected) {
  const Result<FileStamp> stamp = out.Stamp();
  if (!stamp) return stamp.error();
  const FileStamp& s = stamp.value();
  if (s.volume != checked.volume || s.number != checked.number) return OvertakenError(location.path);
  if (!expected) return Done{};  // what is appended meanwhile is carried over
  if (s.length < checked.length) return OvertakenError(location.path);
  const bool same = s.length == checked.length && s.modified == checked.modified;
  if (!same || !checked.timesTell) {
    const Result<std::uint64_t> content = policy::FingerprintOf(out, checked.length);
    if (!content) return content.error();
    if (content.value() != expected->fingerprint) return OvertakenError(location.path);
  }
  return Done{};
}

Status Write(const sys::FileLocation& location, const Source& source, WriteMode mode, const FileSeen* expected,
             Written* written) {
  if (mode == WriteMode::EvenIfReadOnly) {
    return sys::WithoutReadOnlyMark(location, [&]() -> Status {
      if (!expected) return Write(location, source, WriteMode::Normal, nullptr, written);
      // Taking the mark off has changed the file's times: from now on they
      // are what the file must keep, and its content must tell the rest.
      sys::File now;
      if (Status opened = sys::OpenRegular(location, sys::Access::Read, now); !opened)
        return sys::Missing(opened.error()) ? Status(OvertakenError(location.path)) : opened;
      const Result<FileStamp> stamp = now.Stamp();
      if (!stamp) return stamp.error();
      FileSeen unmarked{stamp.value(), expected->fingerprint};
      unmarked.stamp.timesTell = false;
      return Write(location, source, WriteMode::Normal, &unmarked, written);
    });
  }
  Written made;
  const auto fill = [&](const sys::File& out) { return Fill(out, source, made); };
  bool fallBack = false;
  sys::File current;
  if (Status opened = sys::OpenToReplace(location, current); !opened) {
    if (!sys::Missing(opened.error())) return opened;
    // A new file: nothing to keep, unless a read saw one there.
    if (expected) return OvertakenError(location.path);
    Status created = policy::Swap(location, nullptr, fill, {}, fallBack);
    if (created && written) *written = made;
    return created;
  }
  // A file of several names keeps them all only if it is rewritten in place.
  if (current.Names() == 1) {
    FileStamp checked;
    bool looked = false;
    const policy::SwapCheck check{
        [&](const sys::File& now, bool& inPlace) -> Status {
          // Before the swap and again on the file it swapped out: the same
          // file each time, as the read saw it where one did. Without a read
          // only which file it is counts; what is appended to it meanwhile is
          // carried over.
          if (looked) {
            if (Status same = SameSwappedOut(location, now, checked, expected); !same) return same;
          } else if (expected) {
            if (Status still = policy::StillAsSeen(location, now, *expected, checked); !still) return still;
          } else {
            const Result<FileStamp> stamp = now.Stamp();
            if (!stamp) return stamp.error();
            checked = stamp.value();
          }
          looked = true;
          // No new file goes in under a program that has the file open for
          // writing: what it writes after the swap would go to the old one.
          // Where the system cannot tell, the rewrite in place is as safe
          // against a kill and loses nothing of theirs either.
          const Result<bool> held = sys::OpenForWritingElsewhere(now);
          if (held && !held.value()) return Done{};
          inPlace = true;
          return held ? Status(SystemErrorFor(OwnError::Changed)) : Status(held.error());
        },
        [&](sys::File& old) -> Status {
          current.Reset();  // the old file, open for writing here: no longer
          Status carried = CarryAppended(location, old, checked, expected);
          if (carried) return carried;
          // The new file has the name already: the write happened.
          Error failure = carried.error();
          failure.written = true;
          return failure;
        }};
    Status swapped = policy::Swap(location, &current, fill, check, fallBack);
    if (swapped || !fallBack) {
      if ((swapped || swapped.error().written) && written) *written = made;
      return swapped;
    }
  }
  current.Reset();
  return policy::RewriteInPlace(location, source, expected, written);
}

}  // namespace

Error OvertakenError(const std::u16string& path) {
  Error e = SystemErrorFor(OwnError::Changed);
  e.refusal.kind = Refusal::Kind::Overtaken;
  e.refusal.where = ToUtf8(path);
  return e;
}

Status WriteWholeFile(const std::u16string& path, const Source& source, WriteMode mode, const FileSeen* expected,
                      Written* written) {
  Result<sys::FileLocation> location = sys::Find(path, sys::Purpose::Write);
  if (!location) return location.error();
  // No write goes over a rewrite cut short whose journal cannot be applied.
  if (Status settled = policy::RollBackCutShort(location.value(), false); !settled) return settled;
  return Write(location.value(), source, mode, expected, written);
}

Result<Appended> AppendToFile(const std::u16string& path, std::string_view added, const FileSeen& expected,
                              const Written* last) {
  Result<sys::FileLocation> location = sys::Find(path, sys::Purpose::Write);
  if (!location) return location.error();
  if (Status settled = policy::RollBackCutShort(location.value(), false); !settled) return settled.error();
  return policy::AppendInPlace(location.value(), added, expected, last);
}

Status WriteWholeFile(const std::u16string& path, std::string_view bytes, WriteMode mode) {
  return WriteWholeFile(path, BytesSource(bytes), mode);
}

}  // namespace platform
