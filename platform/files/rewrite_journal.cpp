/*
 * Builds and reads the text header that precedes a journal's raw bytes. Both writers put a magic
 * line first, then keyed decimal lines in a fixed order, then an empty line; Parse picks the
 * layout by the magic line and expects exactly that order, so a field changed in a writer must
 * change there too. Nothing here touches the disk: callers join header and content, and hand the
 * whole journal back to Parse.
 */
#include "platform/files/rewrite_journal.h"

#include <charconv>
#include <cstdio>

namespace platform::journal {
namespace {

// The first line: a journal that names the new content, or one of earlier
// versions, which does not.
constexpr std::string_view kMagic = "Quelbrin in-place rewrite 2\n";
constexpr std::string_view kEarlierMagic = "Quelbrin in-place rewrite 1\n";
constexpr std::string_view kAppendMagic = "Quelbrin in-place append 1\n";
// Parse skips either rewrite magic by the length of the newer one.
static_assert(kMagic.size() == kEarlierMagic.size());

// Reads "<key> <decimal>\n" at `at`.
bool Number(std::string_view bytes, std::size_t& at, std::string_view key, std::uint64_t& value) {
  // With key "size" and "size 12\n" at 0, the digits start at 5 and `at` ends at 8, past the line
  // end. On failure `at` may already have moved, so the caller has to give up.
  if (bytes.substr(at, key.size()) != key || bytes.substr(at + key.size(), 1) != " ") return false;
  at += key.size() + 1;
  const char* first = bytes.data() + at;
  const char* last = bytes.data() + bytes.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  // Refuses no digits, a value past 64 bits, and digits that run to the end of the bytes, where
  // there is no line end to look at.
  if (ec != std::errc() || end == first || end == last || *end != '\n') return false;
  at = static_cast<std::size_t>(end - bytes.data()) + 1;
  return true;
}

}  // namespace

std::string DigitsFor(std::string_view path) {
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  // Sixteen digits, padded with zeros, and the terminating null.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return digits;
}

std::string NameFor(std::string_view path) { return "rewrite-" + DigitsFor(path) + ".journal"; }

std::string Header(std::string_view path, std::uint64_t fileNumber, std::uint64_t size,
                   const std::optional<Written>& fresh) {
  std::string h(fresh ? kMagic : kEarlierMagic);
  // The length goes before the path so that a path with a line end in it still reads back whole.
  h += "path " + std::to_string(path.size()) + "\n";
  h += path;
  h += "\nfile " + std::to_string(fileNumber) + "\n";
  if (fresh) {
    h += "new " + std::to_string(fresh->length) + "\n";
    h += "fingerprint " + std::to_string(fresh->fingerprint) + "\n";
  }
  h += "size " + std::to_string(size) + "\n\n";
  return h;
}

std::string AppendHeader(std::string_view path, std::uint64_t fileNumber, const Appended& was, std::uint64_t size) {
  std::string h(kAppendMagic);
  h += "path " + std::to_string(path.size()) + "\n";
  h += path;
  h += "\nfile " + std::to_string(fileNumber) + "\n";
  h += "length " + std::to_string(was.length) + "\n";
  h += "tail " + std::to_string(was.tail.length) + "\n";
  h += "fingerprint " + std::to_string(was.tail.fingerprint) + "\n";
  h += "size " + std::to_string(size) + "\n\n";
  return h;
}

std::optional<Contents> Parse(std::string_view bytes) {
  const bool namesNew = bytes.substr(0, kMagic.size()) == kMagic;
  const bool append = bytes.substr(0, kAppendMagic.size()) == kAppendMagic;
  if (!namesNew && !append && bytes.substr(0, kEarlierMagic.size()) != kEarlierMagic) return std::nullopt;
  std::size_t at = append ? kAppendMagic.size() : kMagic.size();  // the earlier one as long as the latest
  std::uint64_t pathSize = 0;
  // Compared by subtraction, since adding a huge pathSize to `at` could wrap round and pass.
  if (!Number(bytes, at, "path", pathSize) || pathSize > bytes.size() - at) return std::nullopt;
  Contents r;
  r.path = std::string(bytes.substr(at, pathSize));
  at += pathSize;
  if (bytes.substr(at, 1) != "\n") return std::nullopt;
  ++at;
  std::uint64_t size = 0;
  if (!Number(bytes, at, "file", r.fileNumber)) return std::nullopt;
  if (namesNew) {
    Written fresh;
    if (!Number(bytes, at, "new", fresh.length) || !Number(bytes, at, "fingerprint", fresh.fingerprint))
      return std::nullopt;
    r.fresh = fresh;
  }
  if (append) {
    Appended was;
    // A tail longer than the whole file was cannot be true, so such a journal is refused.
    if (!Number(bytes, at, "length", was.length) || !Number(bytes, at, "tail", was.tail.length) ||
        !Number(bytes, at, "fingerprint", was.tail.fingerprint) || was.tail.length > was.length)
      return std::nullopt;
    r.appended = was;
  }
  if (!Number(bytes, at, "size", size)) return std::nullopt;
  if (bytes.substr(at, 1) != "\n") return std::nullopt;
  ++at;
  if (bytes.size() - at != size) return std::nullopt;  // cut short, or more than a journal
  // A view, not a copy: the caller's bytes must outlive the result.
  r.old = bytes.substr(at);
  return r;
}

}  // namespace platform::journal
