// Fast runs of ASCII, which most hosts files are made of: widening bytes to
// UTF-16 and narrowing UTF-16 to bytes, eight at a time where they can; and
// the rest of an ANSI code page decoded through a table, so that no byte,
// valid or not, costs a call of the system's converter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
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

// A code page's bytes at a glance, so that decoding costs a table look-up a
// character, whatever the bytes: what each byte that leads no pair stands
// for (its character, or its escape where it is not valid alone), and what
// each lead byte makes with each second byte. Built once by asking the
// system's converter about every byte and every pair.
class DecodeTable {
 public:
  // `convert(const char* in, int len, char16_t* out)` decodes exactly one
  // character's bytes into `out` (room for two) and returns how many UTF-16
  // units it made; 0 where the bytes are not one valid character.
  template <typename Convert>
  explicit DecodeTable(Convert convert) {
    for (int b = 0; b < 256; ++b) {
      const char one = static_cast<char>(b);
      char16_t u[2];
      lead_[b] = -1;
      if (convert(&one, 1, u) == 1) {
        single_[b] = u[0];
        continue;
      }
      single_[b] = EscapeOf(static_cast<unsigned char>(b));
      std::size_t valid = 0;
      const std::size_t row = pairs_.size();
      pairs_.resize(row + 256, 0);
      for (int t = 0; t < 256; ++t) {
        const char two[2] = {static_cast<char>(b), static_cast<char>(t)};
        if (convert(two, 2, u) == 1 && u[0] != 0) {
          pairs_[row + t] = u[0];
          ++valid;
        }
      }
      if (valid == 0)
        pairs_.resize(row);  // not a lead byte: only ever its escape
      else
        lead_[b] = static_cast<std::int16_t>(row / 256);
    }
  }

  // Decodes the bytes at the start of s[0..n) into `out` (one unit a byte at
  // most), up to where eight ASCII bytes in a row begin, which Widen takes
  // faster; returns how many units it wrote and adds the bytes it took to
  // `taken`.
  std::size_t DecodeRun(const unsigned char* s, std::size_t n, char16_t* out, std::size_t& taken) const {
    std::size_t i = 0, o = 0;
    while (i < n) {
      const unsigned char b = s[i];
      if (b < 0x80) {
        if (n - i >= 8 && AsciiBytes(s + i, 8) == 8) break;
        out[o++] = b;
        ++i;
        continue;
      }
      const int row = lead_[b];
      const char16_t pair = row >= 0 && i + 1 < n ? pairs_[static_cast<std::size_t>(row) * 256 + s[i + 1]] : 0;
      out[o++] = pair ? pair : single_[b];
      i += pair ? 2 : 1;
    }
    taken += i;
    return o;
  }

 private:
  char16_t single_[256];
  std::int16_t lead_[256];  // the row of pairs_, or -1
  std::vector<char16_t> pairs_;
};

// Decodes bytes in an ANSI code page: ASCII runs are widened here, the rest
// goes through the table that `table()` returns, which is asked for only
// once a byte that is not ASCII comes. The result has room for a short line
// to be appended without copying.
template <typename Table>
std::u16string DecodeAnsi(std::string_view bytes, Table table) {
  constexpr std::size_t kAppendSlack = 256;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::u16string out;
  ReserveLarge(out, n + kAppendSlack);
  out.resize(n + kAppendSlack);
  char16_t* d = out.data();
  std::size_t o = 0;
  const DecodeTable* t = nullptr;
  for (std::size_t i = 0; i < n;) {
    const std::size_t run = Widen(s + i, n - i, d + o);
    i += run;
    o += run;
    if (i == n) break;
    if (!t) t = &table();
    o += t->DecodeRun(s + i, n - i, d + o, i);
  }
  out.resize(o);
  return out;
}

// Narrows the escapes at the start of t[0..n) back into their bytes; returns
// how many.
inline std::size_t NarrowEscapes(const char16_t* t, std::size_t n, char* dst) {
  std::size_t i = 0;
  for (; i < n && IsEscape(t[i]); ++i) dst[i] = static_cast<char>(t[i] - 0xDC00);
  return i;
}

// How many characters of t[0..n) are not ASCII.
inline std::size_t CountNonAscii(const char16_t* t, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += t[i] >= 0x80;
  return count;
}

}  // namespace platform::ascii
