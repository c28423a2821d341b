// Encoding text in an ANSI code page through the forms the system's
// converter gave, each asked for once: ASCII runs are narrowed as they stand
// (text/ascii.h), the rest is looked up.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/ascii.h"
#include "text/codepage.h"
#include "platform/memory.h"
#include "text/utf8.h"

namespace platform::ansi {

using ascii::AsciiBytes;
using ascii::AsciiUnits;
using ascii::CountNonAscii;
using ascii::Narrow;

// The code page's form of each character of the Basic Multilingual Plane,
// learnt from the system's converter the first time the character comes and
// kept: a character costs a look-up, not a converter call. Safe to use from
// several threads at once: the converter is called by one at a time.
class EncodeTable {
 public:
  // `convert(const char16_t* in, int units, char* out)` encodes exactly one
  // character (one unit, or a surrogate pair) into `out` (room for four
  // bytes) and returns how many bytes it made; 0 where the code page has no
  // form for it, or would only give a stand-in.
  template <typename Convert>
  explicit EncodeTable(Convert convert)
      : convert_([convert](const char16_t* in, int units, char* out) { return convert(in, units, out); }) {}

  // Encodes the character at t[i] (i < n), which is neither ASCII nor an
  // escape, into `out`; returns how many bytes (at most two for a character
  // of the table, four for a pair) and sets `units`; 0 where it has no form.
  int Encode(const char16_t* t, std::size_t i, std::size_t n, char* out, std::size_t& units) {
    const char16_t c = t[i];
    units = 1;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
      units = 2;  // beyond the table: asked each time, and rare
      const std::lock_guard<std::mutex> lock(converting_);
      return convert_(t + i, 2, out);
    }
    const std::atomic_ref<std::uint16_t> form(forms_[c]);
    std::uint16_t e = form.load(std::memory_order_relaxed);
    if (e == kUnknown) {
      char bytes[4];
      int made = 0;
      {
        const std::lock_guard<std::mutex> lock(converting_);
        made = convert_(t + i, 1, bytes);
      }
      e = made == 1   ? static_cast<std::uint16_t>(kSingle | static_cast<unsigned char>(bytes[0]))
          : made == 2 ? static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) << 8 |
                                                   static_cast<unsigned char>(bytes[1]))
                      : kNone;
      form.store(e, std::memory_order_relaxed);
    }
    if (e == kNone) return 0;
    if ((e & 0xFF00) == kSingle) {
      out[0] = static_cast<char>(e & 0xFF);
      return 1;
    }
    out[0] = static_cast<char>(e >> 8);
    out[1] = static_cast<char>(e & 0xFF);
    return 2;
  }

 private:
  // A pair's lead byte is at least 0x81, so no pair reads as these.
  static constexpr std::uint16_t kUnknown = 0, kNone = 1, kSingle = 0x0100;
  std::function<int(const char16_t*, int, char*)> convert_;
  std::mutex converting_;
  std::array<std::uint16_t, 65536> forms_{};
};

// Encodes t[0..n) into dst, which has room for what it makes (two bytes a
// unit at most) and may be t's own memory: the bytes never overtake the
// units still to be read. Returns how many bytes it wrote, or sets `bad` to
// the first character without a form. With `check`, it only looks, writing
// nothing, and returns 0.
inline std::size_t EncodeUnits(const char16_t* t, std::size_t n, char* dst, EncodeTable& table, std::size_t& bad,
                               bool check) {
  std::size_t o = 0;
  for (std::size_t i = 0; i < n;) {
    if (check) {
      i += AsciiUnits(t + i, n - i);
    } else {
      const std::size_t run = Narrow(t + i, n - i, dst + o);
      i += run;
      o += run;
    }
    if (i == n) break;
    if (IsEscape(t[i])) {
      if (!check) dst[o] = static_cast<char>(t[i] - 0xDC00);
      o += !check;
      ++i;
      continue;
    }
    std::size_t units = 0;
    char bytes[4];
    const int made = table.Encode(t, i, n, bytes, units);
    if (made == 0) {
      bad = i;
      return 0;
    }
    if (!check) {
      std::memcpy(dst + o, bytes, static_cast<std::size_t>(made));
      o += static_cast<std::size_t>(made);
    }
    i += units;
  }
  return o;
}

// The text in the code page, followed by `suffix`, in a buffer of its own.
inline AnsiText EncodeAnsi(std::u16string_view t, std::string_view suffix, EncodeTable& table) {
  AnsiText result;
  const std::size_t n = t.size();
  std::string& out = result.bytes;
  // At most two bytes a unit, and the suffix.
  const std::size_t most = n + CountNonAscii(t.data(), n) + suffix.size();
  ReserveLarge(out, most);
  out.resize(most);
  const std::size_t o = EncodeUnits(t.data(), n, out.data(), table, result.bad, false);
  if (!result.ok()) {
    out.clear();
    return result;
  }
  suffix.copy(out.data() + o, suffix.size());
  out.resize(o + suffix.size());
  return result;
}

// The same a piece at a time, through a buffer of its own, each piece handed
// to `piece` (valid only during the call): for what only looks at the bytes.
// Returns where the first character without a form stands, after which
// nothing more is handed on; npos when there is none.
template <typename Piece>
std::size_t EncodePieces(std::u16string_view t, std::string_view suffix, EncodeTable& table, const Piece& piece) {
  constexpr std::size_t kUnits = 16384;
  char buffer[2 * kUnits];
  for (std::size_t at = 0; at < t.size();) {
    std::size_t end = std::min(t.size(), at + kUnits);
    if (end < t.size() && t[end - 1] >= 0xD800 && t[end - 1] <= 0xDBFF) --end;  // not inside a pair
    std::size_t bad = std::u16string_view::npos;
    const std::size_t made = EncodeUnits(t.data() + at, end - at, buffer, table, bad, false);
    if (bad != std::u16string_view::npos) return at + bad;
    piece(std::string_view(buffer, made));
    at = end;
  }
  piece(suffix);
  return std::u16string_view::npos;
}

// The bytes of the text whose UTF-8 is `utf8`, followed by `suffix`, handed
// to `piece` (valid only during the call) until it returns false: ASCII as
// it stands, a megabyte at most at a time, the rest made into text a stretch
// at a time in a small buffer of its own and encoded. False where a
// character has no form, after which nothing more is handed on.
template <typename Piece>
bool EncodeUtf8Pieces(std::string_view utf8, std::string_view suffix, EncodeTable& table, const Piece& piece) {
  constexpr std::size_t kBytes = 16384;
  constexpr std::size_t kAsciiPiece = std::size_t(1) << 20;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::u16string units;
  char buffer[2 * kBytes];
  for (std::size_t at = 0; at < n;) {
    const std::size_t ascii = AsciiBytes(s + at, std::min(n - at, kAsciiPiece));
    if (ascii > 0 && !piece(utf8.substr(at, ascii))) return true;
    at += ascii;
    if (at == n || s[at] < 0x80) continue;
    // Up to the next ASCII byte, where no sequence goes on; in a long stretch
    // without one, cut before a byte that starts a sequence (or anywhere,
    // where none does: every byte then stands alone).
    const std::size_t limit = std::min(n, at + kBytes);
    std::size_t end = at;
    while (end < limit && s[end] >= 0x80) ++end;
    std::size_t cut = end;
    while (cut > at && cut < n && (s[cut] & 0xC0) == 0x80) --cut;
    if (cut > at) end = cut;
    units = FromUtf8(utf8.substr(at, end - at), std::move(units));
    std::size_t bad = std::u16string_view::npos;
    const std::size_t made = EncodeUnits(units.data(), units.size(), buffer, table, bad, false);
    if (bad != std::u16string_view::npos) return false;
    if (!piece(std::string_view(buffer, made))) return true;
    at = end;
  }
  if (!suffix.empty()) piece(suffix);
  return true;
}

// The same in the text's own memory; the text is left as it was where a
// character has no form.
inline AnsiInPlace EncodeAnsiInPlace(std::u16string& text, std::string_view suffix, EncodeTable& table) {
  AnsiInPlace result;
  const std::size_t n = text.size();
  EncodeUnits(text.data(), n, nullptr, table, result.bad, true);
  if (!result.ok()) return result;
  text.resize(n + (suffix.size() + 1) / 2);  // room for the suffix, in the text's memory
  char* d = reinterpret_cast<char*>(text.data());
  const std::size_t o = EncodeUnits(text.data(), n, d, table, result.bad, false);
  suffix.copy(d + o, suffix.size());
  result.bytes = std::string_view(d, o + suffix.size());
  return result;
}

}  // namespace platform::ansi
