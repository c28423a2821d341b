/*
 * Turns the requests to the helper and its answers into framed bytes on a ByteChannel, and back
 * again. Each frame is a fixed header (tag, type, body length) followed by a body, with numbers in
 * little-endian order. The Send functions collect fields in an Out and write the frame; the Read
 * functions check the header and the length limits before taking the body, then parse fields with
 * an In. No field is named or numbered in a frame, so each writer and its reader must list the
 * same fields in the same order. A frame that breaks the form ends in Garbled(), while a failing
 * channel passes on its own error.
 */
#include "platform/elevation/helper_protocol.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/system_error.h"

namespace platform::helper {
namespace {

constexpr std::array<char, 4> kTag{'Q', 'B', 'H', '1'};
// Four bytes of tag, one of type and eight of body length: 4 + 1 + 8 = 13.
constexpr std::size_t kHeader = 13;

// These values travel in the frame. ReadHeader() accepts everything up to Reply, so a new type
// after it needs that check moved as well.
enum class Type : std::uint8_t { Hello = 0, KeepCopies = 1, Write = 2, Reply = 3 };

// The fixed part of a request: the identity, the fingerprint and the mode.
constexpr std::uint64_t kRequestFields = 8 + 8 + 8 + 1;
// A reply carries paths and the system's wording: never near this.
constexpr std::uint64_t kMaxReply = std::uint64_t(1) << 20;
// A frame's body is taken this much at a time, so that a length that lies
// holds no memory that no byte came for.
constexpr std::size_t kPiece = std::size_t(1) << 20;

std::span<const std::byte> Bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Builds a frame in one buffer: the header's 13 bytes are set aside first, and Framed() fills in
// the length once the body's size is known.
class Out {
 public:
  explicit Out(Type type) : bytes_(kHeader, '\0') {
    std::memcpy(bytes_.data(), kTag.data(), kTag.size());
    bytes_[4] = static_cast<char>(type);
  }
  void U8(std::uint8_t v) { bytes_ += static_cast<char>(v); }
  void U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_ += static_cast<char>(v >> (8 * i) & 0xFF);
  }
  // A four-byte length, then the bytes. Text too long for that length is cut, so that the two
  // still agree.
  void Text(std::string_view s) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(s.size(), UINT32_MAX));
    for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>(n >> (8 * i) & 0xFF);
    bytes_.append(s.substr(0, n));
  }
  // The header's length, for a body of `more` bytes beyond what is here.
  std::string& Framed(std::uint64_t more = 0) {
    // A write of 10 file bytes has 25 bytes of fields here and `more` = 10, so the length says 35;
    // the caller must then send exactly those 10.
    const std::uint64_t length = bytes_.size() - kHeader + more;
    for (int i = 0; i < 8; ++i) bytes_[5 + i] = static_cast<char>(length >> (8 * i) & 0xFF);
    return bytes_;
  }

 private:
  std::string bytes_;
};

// Takes fields off the front of a body, returning false where too few bytes are left or a value is
// out of range. It only views the bytes, so the string behind it must outlive it.
class In {
 public:
  explicit In(std::string_view bytes) : rest_(bytes) {}
  bool U8(std::uint8_t& v) {
    if (rest_.empty()) return false;
    v = static_cast<std::uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return true;
  }
  bool U64(std::uint64_t& v) {
    if (rest_.size() < 8) return false;
    v = 0;
    // Through unsigned char first: where char is signed, a byte such as 0xFF would otherwise widen
    // with its upper bits set and spoil the rest of the number.
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(8);
    return true;
  }
  bool I64(std::int64_t& v) {
    std::uint64_t u;
    if (!U64(u)) return false;
    v = static_cast<std::int64_t>(u);
    return true;
  }
  bool Flag(bool& v) {
    std::uint8_t b;
    if (!U8(b) || b > 1) return false;
    v = b == 1;
    return true;
  }
  // `last` must be the enumerator with the highest value; a larger byte is refused before it can
  // become an E.
  template <typename E>
  bool Enum(E& v, E last) {
    std::uint8_t b;
    if (!U8(b) || b > static_cast<std::uint8_t>(last)) return false;
    v = static_cast<E>(b);
    return true;
  }
  bool Text(std::string& s) {
    if (rest_.size() < 4) return false;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= std::uint32_t(static_cast<unsigned char>(rest_[i])) << (8 * i);
    rest_.remove_prefix(4);
    if (rest_.size() < n) return false;
    s.assign(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return true;
  }
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

void PutError(Out& out, const Error& e) {
  // Widened with its sign, so a negative code comes back unchanged through I64().
  out.U64(static_cast<std::uint64_t>(static_cast<std::int64_t>(e.code)));
  out.Text(e.reason);
  out.U8(e.denied);
  out.U8(e.readOnly);
  out.U8(static_cast<std::uint8_t>(e.refusal.kind));
  out.U8(static_cast<std::uint8_t>(e.refusal.why));
  out.Text(e.refusal.where);
  out.Text(e.refusal.owner);
  out.Text(e.refusal.journal);
  out.U8(static_cast<std::uint8_t>(e.notAFile));
}

bool GetError(In& in, Error& e) {
  std::int64_t code;
  // Checked while still 64 bits wide, since narrowing to int first would hide a code that does not
  // fit.
  if (!in.I64(code) || code < INT32_MIN || code > INT32_MAX) return false;
  e.code = static_cast<int>(code);
  return in.Text(e.reason) && in.Flag(e.denied) && in.Flag(e.readOnly) &&
         in.Enum(e.refusal.kind, Refusal::Kind::NotTheSystemFile) && in.Enum(e.refusal.why, Refusal::Why::Damaged) &&
         in.Text(e.refusal.where) && in.Text(e.refusal.owner) && in.Text(e.refusal.journal) &&
         in.Enum(e.notAFile, NotAFile::Other);
}

void PutStatus(Out& out, const Status& s) {
  // The byte says whether it failed: 0 stands alone, 1 is followed by the error's fields.
  out.U8(s.ok() ? 0 : 1);
  if (!s) PutError(out, s.error());
}

bool GetStatus(In& in, Status& s) {
  bool failed;
  if (!in.Flag(failed)) return false;
  if (!failed) {
    s = Done{};
    return true;
  }
  Error e;
  if (!GetError(in, e)) return false;
  s = std::move(e);
  return true;
}

struct Header {
  Type type;
  std::uint64_t length;
};

// The next frame's header; Garbled() where it is not one.
Result<Header> ReadHeader(ByteChannel& channel) {
  std::array<std::byte, kHeader> raw;
  if (Status read = channel.ReadExactly(raw); !read) return read.error();
  if (std::memcmp(raw.data(), kTag.data(), kTag.size()) != 0) return Garbled();
  const auto type = static_cast<std::uint8_t>(raw[4]);
  if (type > static_cast<std::uint8_t>(Type::Reply)) return Garbled();
  std::uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= std::uint64_t(raw[5 + i]) << (8 * i);
  return Header{static_cast<Type>(type), length};
}

// Reads `length` bytes, a piece at a time.
Result<std::string> ReadBody(ByteChannel& channel, std::uint64_t length) {
  std::string body;
  while (body.size() < length) {
    // A length of 2.5 MiB is read as 1, 1 and 0.5 MiB, the buffer growing only after the piece
    // before has arrived. A length of 0 reads nothing.
    const std::size_t at = body.size();
    body.resize(at + static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - at)));
    if (Status read = channel.ReadExactly(std::as_writable_bytes(std::span(body.data() + at, body.size() - at))); !read)
      return read.error();
  }
  return body;
}

}  // namespace

Error TooLarge(std::uint64_t) { return SystemErrorFor(OwnError::TooLarge); }

Error Garbled() { return SystemErrorFor(OwnError::Garbled); }

Status SendHello(ByteChannel& channel) {
  Out out(Type::Hello);
  return channel.WriteAll(Bytes(out.Framed()));
}

Status ReadHello(ByteChannel& channel) {
  Result<Header> header = ReadHeader(channel);
  if (!header) return header.error();
  if (header.value().type != Type::Hello || header.value().length != 0) return Garbled();
  return Done{};
}

Status SendRequest(ByteChannel& channel, const Request& request) {
  const bool write = request.kind == Request::Kind::Write;
  // Refused before the first byte goes out, so no half-sent frame is left on the channel.
  if (write && request.bytes.size() > kMaxFileBytes) return TooLarge(request.bytes.size());
  Out out(write ? Type::Write : Type::KeepCopies);
  out.U64(request.file.volume);
  out.U64(request.file.number);
  out.U64(request.fingerprint);
  out.U8(static_cast<std::uint8_t>(request.mode));
  if (!write) return channel.WriteAll(Bytes(out.Framed()));
  // The header already counts the file's bytes, which follow in a second write and so need no copy
  // into the frame's buffer.
  if (Status head = channel.WriteAll(Bytes(out.Framed(request.bytes.size()))); !head) return head;
  return channel.WriteAll(Bytes(request.bytes));
}

Result<Request> ReadRequest(ByteChannel& channel) {
  Result<Header> header = ReadHeader(channel);
  if (!header) return header.error();
  const Header h = header.value();
  if (h.type != Type::KeepCopies && h.type != Type::Write) return Garbled();
  const std::uint64_t most = kRequestFields + (h.type == Type::Write ? kMaxFileBytes : 0);
  // The lower bound also keeps the subtraction below, h.length - kRequestFields, from wrapping
  // round to a huge length.
  if (h.length < kRequestFields || h.length > most) return Garbled();
  Result<std::string> fields = ReadBody(channel, kRequestFields);
  if (!fields) return fields.error();
  Request request;
  request.kind = h.type == Type::Write ? Request::Kind::Write : Request::Kind::KeepCopies;
  In in(fields.value());
  if (!in.U64(request.file.volume) || !in.U64(request.file.number) || !in.U64(request.fingerprint) ||
      !in.Enum(request.mode, WriteMode::EvenIfReadOnly))
    return Garbled();
  Result<std::string> bytes = ReadBody(channel, h.length - kRequestFields);
  if (!bytes) return bytes.error();
  request.bytes = std::move(bytes).value();
  return request;
}

Status SendReply(ByteChannel& channel, const Reply& reply) {
  Out out(Type::Reply);
  PutStatus(out, reply.status);
  out.U64(reply.written.length);
  out.U64(reply.written.fingerprint);
  PutStatus(out, reply.readBack);
  out.U8(reply.holds);
  // The times are signed: they go out as their unsigned bit pattern, and ReadReply() takes them
  // back with I64().
  const FileStamp& s = reply.back.stamp;
  for (const std::uint64_t v : {s.volume, s.number, s.length, static_cast<std::uint64_t>(s.modified),
                                static_cast<std::uint64_t>(s.changed), reply.back.fingerprint})
    out.U64(v);
  out.U8(s.timesTell);
  return channel.WriteAll(Bytes(out.Framed()));
}

Result<Reply> ReadReply(ByteChannel& channel) {
  Result<Header> header = ReadHeader(channel);
  if (!header) return header.error();
  if (header.value().type != Type::Reply || header.value().length > kMaxReply) return Garbled();
  Result<std::string> body = ReadBody(channel, header.value().length);
  if (!body) return body.error();
  In in(body.value());
  Reply reply;
  FileStamp& s = reply.back.stamp;
  // && runs left to right, so this is the order of the fields in the frame. AtEnd() refuses a body
  // with bytes left over.
  if (GetStatus(in, reply.status) && in.U64(reply.written.length) && in.U64(reply.written.fingerprint) &&
      GetStatus(in, reply.readBack) && in.Flag(reply.holds) && in.U64(s.volume) && in.U64(s.number) &&
      in.U64(s.length) && in.I64(s.modified) && in.I64(s.changed) && in.U64(reply.back.fingerprint) &&
      in.Flag(s.timesTell) && in.AtEnd())
    return reply;
  return Garbled();
}

}  // namespace platform::helper
