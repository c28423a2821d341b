// What travels between the window and the helper that writes the system's
// hosts file with administrator rights, over a platform::ByteChannel.
//
// Every message is one frame: a header of 13 bytes, the tag "QBH1", the
// frame's type (one byte) and the length of what follows (eight bytes, least
// significant first), then that many bytes. Numbers in frames are unsigned
// and least significant first; texts are a four-byte length and that many
// bytes of UTF-8. The helper says it is ready with a Hello frame, then
// answers each request with exactly one Reply frame. A frame that is short,
// that is not in its form (an unknown type, a value out of range, bytes left
// over) or that is longer than its type allows is not answered: the helper
// ends, with nothing written.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/helper_channel.h"
#include "platform/result.h"

namespace platform::helper {

// The largest file the helper writes. The window refuses a larger one
// itself, saying why (TooLarge()); the helper ends at a frame that claims it.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t(2) << 30;

// How long the helper waits for the next request before it ends.
inline constexpr std::chrono::minutes kIdleEnd{10};

// Which file a read saw: its volume and its number there (device and inode;
// volume serial number and file ID).
struct FileIdentity {
  std::uint64_t volume = 0, number = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity IdentityOf(const FileStamp& stamp) { return {stamp.volume, stamp.number}; }

struct Request {
  enum class Kind : std::uint8_t {
    KeepCopies = 1,  // KeepCopies() of the hosts file
    Write = 2,       // WriteWholeFile() of it with `bytes`, after a read that finds `file` and `fingerprint`
  };
  Kind kind = Kind::Write;
  FileIdentity file;              // the hosts file as the window last read it
  std::uint64_t fingerprint = 0;  // Write: the fingerprint of what that read saw
  WriteMode mode = WriteMode::Normal;
  std::string bytes;  // Write: the file's new content, kMaxFileBytes at most
};

struct Reply {
  Status status = Done{};  // what the request came to, with the file layer's reasons
  // Write, done: what was written, and what the helper's read-back of it
  // came to: whether the file holds it, and what that read saw.
  Written written;
  Status readBack = Done{};
  bool holds = false;
  FileSeen back;
};

// The refusal of a file larger than kMaxFileBytes (EFBIG; ERROR_FILE_TOO_LARGE).
Error TooLarge(std::uint64_t length);

// A frame that is not in its form, or not the one due (EPROTO;
// ERROR_INVALID_DATA).
Error Garbled();

Status SendHello(ByteChannel& channel);
Status ReadHello(ByteChannel& channel);

// Refuses a Write of more than kMaxFileBytes (TooLarge()) and sends nothing.
Status SendRequest(ByteChannel& channel, const Request& request);
Result<Request> ReadRequest(ByteChannel& channel);

Status SendReply(ByteChannel& channel, const Reply& reply);
Result<Reply> ReadReply(ByteChannel& channel);

}  // namespace platform::helper
