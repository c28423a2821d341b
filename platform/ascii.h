// Fast runs of ASCII, which most hosts files are made of: widening bytes to
// UTF-16 and narrowing UTF-16 to bytes, eight at a time where they can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/memory.h"

namespace platform::ascii {

// How many bytes at the start of s[0..n) are ASCII.
inline std::size_t AsciiBytes(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// How many characters at the start of t[0..n) are ASCII.
inline std::size_t AsciiUnits(const char16_t* t, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint64_t w;
    std::memcpy(&w, t + i, 8);
    if (w & 0xFF80FF80FF80FF80ull) break;
  }
  while (i < n && t[i] < 0x80) ++i;
  return i;
}

// Widens the ASCII bytes at the start of s[0..n) into dst; returns how many.
inline std::size_t Widen(const unsigned char* s, std::size_t n, char16_t* dst) {
  const std::size_t run = AsciiBytes(s, n);
  for (std::size_t i = 0; i < run; ++i) dst[i] = s[i];
  return run;
}

// Narrows the ASCII characters at the start of t[0..n) into dst; returns how many.
inline std::size_t Narrow(const char16_t* t, std::size_t n, char* dst) {
  const std::size_t run = AsciiUnits(t, n);
  for (std::size_t i = 0; i < run; ++i) dst[i] = static_cast<char>(t[i]);
  return run;
}

// Decodes bytes in an ANSI code page: ASCII runs are widened here, and each
// stretch from a non-ASCII byte to the next line feed (no lead byte of a
// Windows code page takes a line feed as its second byte) goes to
// `segment(const char* in, std::size_t len, char16_t* out)`, which writes at
// most one character a byte and returns how many it wrote. The result has
// room for a short line to be appended without copying.
template <typename Segment>
std::u16string DecodeAnsi(std::string_view bytes, Segment segment) {
  constexpr std::size_t kAppendSlack = 256;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::u16string out;
  ReserveLarge(out, n + kAppendSlack);
  out.resize(n + kAppendSlack);
  char16_t* d = out.data();
  std::size_t o = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t run = Widen(s + i, n - i, d + o);
    i += run;
    o += run;
    if (i == n) break;
    const void* lf = std::memchr(s + i, '\n', n - i);
    const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - s) : n;
    o += segment(bytes.data() + i, end - i, d + o);
    i = end;
  }
  out.resize(o);
  return out;
}

// How many characters of t[0..n) are not ASCII.
inline std::size_t CountNonAscii(const char16_t* t, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += t[i] >= 0x80;
  return count;
}

}  // namespace platform::ascii
