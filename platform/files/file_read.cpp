// Reading: the whole file, or a piece at a time so that a large file needs
// no buffer of its size, and comparing a file with what was written.
#include <memory>

#include "platform/file.h"
#include "platform/files/file_policy.h"
#include "platform/memory.h"
#include "platform/system_error.h"
#include "text/fingerprint.h"

namespace platform {
namespace policy {

// A length of exactly kLargestFile still passes. The refusal carries its own kind, so a caller can
// tell a file that is too large from a read the system failed.
Status WithinLargest(std::uint64_t length) {
  if (length <= kLargestFile) return Done{};
  Error e = SystemErrorFor(OwnError::TooLarge);
  e.refusal.kind = Refusal::Kind::TooLarge;
  return e;
}

// The length is asked once, before reading, so bytes appended after that are not read. On an error
// `out` may already hold part of the file.
Status ReadAll(const sys::File& file, std::string& out) {
  const Result<std::uint64_t> length = file.Length();
  if (!length) return length.error();
  if (Status within = WithinLargest(length.value()); !within) return within;
  const auto size = static_cast<std::size_t>(length.value());
  ReserveLarge(out, size);
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const Result<std::size_t> n = file.ReadAt(done, out.data() + done, size - done);
    if (!n) return n.error();
    if (n.value() == 0) break;  // the file shrank meanwhile
    done += n.value();
  }
  // Cuts off the zero bytes that resize put in for content that never came: with 100 bytes
  // expected and 60 read, `out` ends up 60 long.
  out.resize(done);
  return Done{};
}

// Answers with the number of bytes handed over, which is less than `length` where the file ended
// early or `piece` returned false; neither is an error. Each view points into the one buffer that
// the next read overwrites, so `piece` must copy what it wants to keep.
Result<std::uint64_t> EachPiece(const sys::File& file, std::uint64_t length,
                                const std::function<bool(std::string_view)>& piece) {
  const PieceBuffer buffer;
  std::uint64_t done = 0;
  while (done < length) {
    // The remainder is compared in 64 bits and narrowed only once it is known to be below kPiece.
    const std::size_t want = length - done < kPiece ? static_cast<std::size_t>(length - done) : kPiece;
    const Result<std::size_t> n = file.ReadAt(done, buffer.get(), want);
    if (!n) return n.error();
    if (n.value() == 0) break;
    done += n.value();
    if (!piece(std::string_view(buffer.get(), n.value()))) break;
  }
  return done;
}

// Covers the first `length` bytes only. Whatever follows them is ignored, which lets callers check
// that a longer file still begins with known content.
Result<std::uint64_t> FingerprintOf(const sys::File& file, std::uint64_t length) {
  Fingerprint fingerprint;
  const Result<std::uint64_t> read = EachPiece(file, length, [&](std::string_view piece) {
    fingerprint.Feed(piece);
    return true;
  });
  if (!read) return read.error();
  if (read.value() != length) return std::uint64_t(~fingerprint.Value());  // shrank meanwhile: not what it was
  return fingerprint.Value();
}

}  // namespace policy

namespace {

// Opens the file a path names for reading.
Status OpenToRead(const std::u16string& path, sys::File& file) {
  Result<sys::FileLocation> location = sys::Find(path, sys::Purpose::Read);
  if (!location) return location.error();
  return sys::OpenRegular(location.value(), sys::Access::Read, file);
}

}  // namespace

// Pairs the file's present stamp with the length and fingerprint of what was written, for a file
// that has grown past it. With timesTell off, StillAsSeen goes on to fingerprint the content.
FileSeen SightOfWritten(const FileStamp& now, const Written& written) {
  FileSeen seen{now, written.fingerprint};
  seen.stamp.length = written.length;
  seen.stamp.timesTell = false;
  return seen;
}

Written WrittenOf(std::string_view bytes) {
  Fingerprint fingerprint;
  fingerprint.Feed(bytes);
  return Written{bytes.size(), fingerprint.Value()};
}

// Empty bytes never reach the sink, and the last piece may be shorter than kPiece. A sink that
// stops early still gets Done back, so it must keep its own failure, as Fill does with `io`.
Status BytesSource::Pieces(const Sink& piece) const {
  for (std::size_t at = 0; at < bytes_.size(); at += policy::kPiece) {
    if (!piece(bytes_.substr(at, policy::kPiece))) break;
  }
  return Done{};
}

Result<std::string> ReadWholeFile(const std::u16string& path) {
  sys::File file;
  if (Status opened = OpenToRead(path, file); !opened) return opened.error();
  std::string bytes;
  if (Status read = policy::ReadAll(file, bytes); !read) return read.error();
  if (Status closed = file.Close(); !closed) return closed.error();
  return bytes;
}

// `length` is called once, before the first piece. It is what the file held then: if the file
// shrinks during the read, the pieces add up to less and the answer is still success.
Status ReadFilePieces(const std::u16string& path, const Length& length, const Piece& piece, FileSeen* seen) {
  sys::File file;
  if (Status opened = OpenToRead(path, file); !opened) return opened;
  // Taken before the content, so that a change made during the read leaves `seen` with the earlier
  // stamp.
  const Result<FileStamp> stamp = file.Stamp();
  if (!stamp) return stamp.error();
  if (Status within = policy::WithinLargest(stamp.value().length); !within) return within;
  length(stamp.value().length);
  Fingerprint fingerprint;
  const Result<std::uint64_t> read = policy::EachPiece(file, stamp.value().length, [&](std::string_view p) {
    if (seen) fingerprint.Feed(p);
    piece(p);
    return true;
  });
  if (!read) return read.error();
  if (seen) *seen = FileSeen{stamp.value(), fingerprint.Value()};
  return file.Close();
}

Result<FileStamp> FileStampOf(const std::u16string& path) {
  sys::File file;
  if (Status opened = OpenToRead(path, file); !opened) return opened.error();
  const Result<FileStamp> stamp = file.Stamp();
  if (!stamp) return stamp.error();
  if (Status closed = file.Close(); !closed) return closed.error();
  return stamp.value();
}

// True also for a file that goes on after the written content: with 100 bytes written, a file of
// 130 matches if its first 100 do, while one of 99 is turned down unread.
Result<bool> FileHolds(const std::u16string& path, const Written& written, FileSeen* seen) {
  sys::File file;
  if (Status opened = OpenToRead(path, file); !opened) return opened.error();
  const Result<FileStamp> stamp = file.Stamp();
  if (!stamp) return stamp.error();
  if (stamp.value().length < written.length) return false;
  const Result<std::uint64_t> fingerprint = policy::FingerprintOf(file, written.length);
  if (!fingerprint) return fingerprint.error();
  if (fingerprint.value() != written.fingerprint) return false;
  if (seen) *seen = stamp.value().length == written.length ? FileSeen{stamp.value(), fingerprint.value()}
                                                           : SightOfWritten(stamp.value(), written);
  return true;
}

Result<bool> FileHolds(const std::u16string& path, std::string_view bytes) { return FileHolds(path, WrittenOf(bytes)); }

// Reads back only the added bytes; those before `from` are not compared. With `from` 100 and 20
// bytes added, written.length must be 120 and the file at least that long.
Result<bool> FileHoldsAppended(const std::u16string& path, const Written& written, std::uint64_t from,
                               std::string_view added, FileSeen* seen) {
  sys::File file;
  if (Status opened = OpenToRead(path, file); !opened) return opened.error();
  const Result<FileStamp> stamp = file.Stamp();
  if (!stamp) return stamp.error();
  if (from + added.size() != written.length || stamp.value().length < written.length) return false;
  std::string back(added.size(), '\0');
  for (std::size_t at = 0; at < back.size();) {
    const Result<std::size_t> n = file.ReadAt(from + at, back.data() + at, back.size() - at);
    if (!n) return n.error();
    if (n.value() == 0) return false;  // cut meanwhile
    at += n.value();
  }
  if (back != added) return false;
  // The fingerprint is taken over from `written`, since the whole content was not read here.
  if (seen) *seen = stamp.value().length == written.length ? FileSeen{stamp.value(), written.fingerprint}
                                                           : SightOfWritten(stamp.value(), written);
  return true;
}

}  // namespace platform
