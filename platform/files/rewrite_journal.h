// The journal an in-place rewrite keeps while it runs, shared by the POSIX and
// the Win32 implementation of the safe write.
//
// Before a file is rewritten in place its old content goes, with the file's
// name and number and the length and fingerprint of the new content, into a
// journal in the user's data folder: written whole under a name of its own,
// flushed, then given its final name, so that a journal under its final name
// is always complete. The rewrite follows; once it is flushed the journal is
// removed. A journal still there at the next start means the rewrite may have
// been cut short: a file that holds the new content already is left as it is
// (the rewrite went through, only the removal did not), any other gets its
// old content back from the journal. A journal is read only where it and its
// folder are the user's own (platform/files/trust.h); one that cannot be applied
// stays where it is, and no write of its file goes ahead while it does.
//
// Bytes added at a file's end have a journal of their own, which keeps the
// bytes added, the file's old length and the fingerprint of its last bytes
// before them: while it stands the append has not happened, and a file that
// holds the old bytes and some or all of those added is cut back to its old
// length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace platform::journal {

// 16 hex digits that stand for the file whose full path (UTF-8) is `path`,
// as sys::JournalKey names it: a fingerprint of the path (FNV-1a).
std::string DigitsFor(std::string_view path);

// The journal's file name, for the file whose full path (UTF-8) is `path`:
// "rewrite-<DigitsFor(path)>.journal".
std::string NameFor(std::string_view path);

// A journal's part-written copy is named NameFor(path) + kPartTail with the
// six X filled in.
inline constexpr std::string_view kPartTail = "-XXXXXX";

// What a journal starts with; the file's old content follows it. With
// `fresh`, the journal names the new content too; without it, it is a journal
// as earlier versions wrote them, which always rolls back.
std::string Header(std::string_view path, std::uint64_t fileNumber, std::uint64_t size,
                   const std::optional<Written>& fresh = std::nullopt);

// Where bytes were added at a file's end in place of a rewrite: how long the
// file was, and the length and fingerprint of its last bytes before them
// (as many as kTail, or all of a shorter file). Its journal keeps the bytes
// added in place of the old content.
struct Appended {
  std::uint64_t length = 0;
  Written tail;
};
inline constexpr std::uint64_t kTail = 4096;

// What a journal of an append starts with; the bytes added follow it.
std::string AppendHeader(std::string_view path, std::uint64_t fileNumber, const Appended& was, std::uint64_t size);

struct Contents {
  std::string path;
  std::uint64_t fileNumber = 0;      // the inode number, or Windows' file index
  std::optional<Written> fresh;      // the new content, where the journal names it
  std::optional<Appended> appended;  // where bytes were added at the end instead
  std::string_view old;              // the old content, or the bytes added, inside the bytes parsed
};

// The journal held in `bytes`; nothing if they are not one whole journal.
std::optional<Contents> Parse(std::string_view bytes);

}  // namespace platform::journal
