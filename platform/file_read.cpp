// Reading: the whole file, or a piece at a time so that a large file needs
// no buffer of its size, and comparing a file with what was written.
#include <cstring>
#include <memory>

#include "platform/file.h"
#include "platform/file_policy.h"
#include "platform/memory.h"

namespace platform {
namespace policy {

Status ReadAll(const sys::File& file, std::string& out) {
  const Result<std::uint64_t> length = file.Length();
  if (!length) return length.error();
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
  out.resize(done);
  return Done{};
}

Result<std::uint64_t> EachPiece(const sys::File& file, std::uint64_t length,
                                const std::function<bool(std::string_view)>& piece) {
  const auto buffer = std::make_unique<char[]>(kPiece);
  std::uint64_t done = 0;
  while (done < length) {
    const std::size_t want = length - done < kPiece ? static_cast<std::size_t>(length - done) : kPiece;
    const Result<std::size_t> n = file.ReadAt(done, buffer.get(), want);
    if (!n) return n.error();
    if (n.value() == 0) break;
    done += n.value();
    if (!piece(std::string_view(buffer.get(), n.value()))) break;
  }
  return done;
}

}  // namespace policy

namespace {

// Opens the file a path names for reading.
Status OpenToRead(const std::u16string& path, sys::File& file) {
  Result<sys::Spot> spot = sys::Find(path, sys::Purpose::Read);
  if (!spot) return spot.error();
  return sys::OpenRegular(spot.value(), sys::Access::Read, file);
}

}  // namespace

Result<std::string> ReadWholeFile(const std::u16string& path) {
  sys::File file;
  if (Status opened = OpenToRead(path, file); !opened) return opened.error();
  std::string bytes;
  if (Status read = policy::ReadAll(file, bytes); !read) return read.error();
  if (Status closed = file.Close(); !closed) return closed.error();
  return bytes;
}

Status ReadFilePieces(const std::u16string& path, const Length& length, const Piece& piece) {
  sys::File file;
  if (Status opened = OpenToRead(path, file); !opened) return opened;
  const Result<std::uint64_t> size = file.Length();
  if (!size) return size.error();
  length(size.value());
  const Result<std::uint64_t> read = policy::EachPiece(file, size.value(), [&](std::string_view p) {
    piece(p);
    return true;
  });
  if (!read) return read.error();
  return file.Close();
}

Result<bool> FileHolds(const std::u16string& path, std::string_view bytes) {
  sys::File file;
  if (Status opened = OpenToRead(path, file); !opened) return opened.error();
  const Result<std::uint64_t> size = file.Length();
  if (!size) return size.error();
  if (size.value() != bytes.size()) return false;
  bool same = true;
  std::size_t at = 0;
  const Result<std::uint64_t> read = policy::EachPiece(file, bytes.size(), [&](std::string_view p) {
    same = std::memcmp(p.data(), bytes.data() + at, p.size()) == 0;
    at += p.size();
    return same;
  });
  if (!read) return read.error();
  return same && read.value() == bytes.size();
}

}  // namespace platform
