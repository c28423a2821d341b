// Fast runs of ASCII, which most hosts files are made of: widening bytes to
// UTF-16 and narrowing UTF-16 to bytes, eight at a time where they can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// How many characters of t[0..n) are not ASCII.
inline std::size_t CountNonAscii(const char16_t* t, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += t[i] >= 0x80;
  return count;
}

}  // namespace platform::ascii
