// Fast runs of ASCII, which most hosts files are made of: widening bytes to
// UTF-16 and narrowing UTF-16 to bytes, sixteen at a time where the
// processor has the instructions and eight at a time where it has not; and
// the rest of an ANSI code page decoded and encoded through tables, so that
// no character, valid or not, costs a call of the system's converter.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUELBRIN_SSE2 1
#endif

#include "platform/codepage.h"
#include "platform/memory.h"
#include "platform/utf8.h"

namespace platform::ascii {

// How many bytes at the start of s[0..n) are ASCII.
inline std::size_t AsciiBytes(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
#ifdef QUELBRIN_SSE2
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (_mm_movemask_epi8(b) != 0) break;
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

#ifdef QUELBRIN_SSE2
// Whether all eight units are ASCII.
inline bool AsciiUnits8(__m128i u) {
  return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(u, _mm_set1_epi16(static_cast<short>(0xFF80))),
                                           _mm_setzero_si128())) == 0xFFFF;
}
#endif

// How many characters at the start of t[0..n) are ASCII.
inline std::size_t AsciiUnits(const char16_t* t, std::size_t n) {
  std::size_t i = 0;
#ifdef QUELBRIN_SSE2
  for (; i + 8 <= n; i += 8)
    if (!AsciiUnits8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)))) break;
#endif
  for (; i + 4 <= n; i += 4) {
    std::uint64_t w;
    std::memcpy(&w, t + i, 8);
    if (w & 0xFF80FF80FF80FF80ull) break;
  }
  while (i < n && t[i] < 0x80) ++i;
  return i;
}

// Where `pattern` (two bytes or more) first stands in text[from..); npos
// where nowhere. Sixteen places at a time are tried by the pattern's first
// and last byte, and only where both match is the rest compared.
inline std::size_t FindBytes(std::string_view text, std::string_view pattern, std::size_t from) {
  const std::size_t n = text.size(), m = pattern.size();
  if (m < 2 || m > n || from > n - m) return text.find(pattern, from);
  const char* t = text.data();
  std::size_t i = from;
#ifdef QUELBRIN_SSE2
  const __m128i first = _mm_set1_epi8(pattern[0]);
  const __m128i last = _mm_set1_epi8(pattern[m - 1]);
  for (; i + 16 + m - 1 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + m - 1));
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (hits != 0) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(hits));
      if (std::memcmp(t + at + 1, pattern.data() + 1, m - 2) == 0) return at;
      hits &= hits - 1;
    }
  }
#endif
  for (; i + m <= n; ++i)
    if (t[i] == pattern[0] && t[i + m - 1] == pattern[m - 1] && std::memcmp(t + i + 1, pattern.data() + 1, m - 2) == 0)
      return i;
  return std::string_view::npos;
}

// Where each of the sixteen units at t equals a, b and c: bit k of each mask
// stands for t[k].
struct Matches16 {
  std::uint32_t a, b, c;
};
inline Matches16 Match16(const char16_t* t, char16_t a, char16_t b, char16_t c) {
#ifdef QUELBRIN_SSE2
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 8));
  auto mask = [&](char16_t x) {
    const __m128i w = _mm_set1_epi16(static_cast<short>(x));
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(lo, w), _mm_cmpeq_epi16(hi, w))));
  };
  return {mask(a), mask(b), mask(c)};
#else
  Matches16 m{0, 0, 0};
  for (int k = 0; k < 16; ++k) {
    m.a |= std::uint32_t(t[k] == a) << k;
    m.b |= std::uint32_t(t[k] == b) << k;
    m.c |= std::uint32_t(t[k] == c) << k;
  }
  return m;
#endif
}

// Widens the ASCII bytes at the start of s[0..n) into dst; returns how many.
inline std::size_t Widen(const unsigned char* s, std::size_t n, char16_t* dst) {
  std::size_t i = 0;
#ifdef QUELBRIN_SSE2
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (_mm_movemask_epi8(b) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_unpackhi_epi8(b, zero));
  }
#endif
  for (; i < n && s[i] < 0x80; ++i) dst[i] = s[i];
  return i;
}

// Narrows the ASCII characters at the start of t[0..n) into dst; returns how
// many. dst may be the start of t's own memory, or anywhere before: each
// block of units is read before its bytes are written.
inline std::size_t Narrow(const char16_t* t, std::size_t n, char* dst) {
  std::size_t i = 0;
#ifdef QUELBRIN_SSE2
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + 8));
    if (!AsciiUnits8(_mm_or_si128(a, b))) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < n && t[i] < 0x80; ++i) dst[i] = static_cast<char>(t[i]);
  return i;
}

// How many characters of t[0..n) are not ASCII.
inline std::size_t CountNonAscii(const char16_t* t, std::size_t n) {
  std::size_t count = 0, i = 0;
#ifdef QUELBRIN_SSE2
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  while (i + 8 <= n) {
    // Each lane counts the units beyond ASCII that fall to it, up to 0xFFFF.
    __m128i lanes = zero;
    for (std::size_t k = 0; k < 0xFFFF && i + 8 <= n; ++k, i += 8) {
      const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
      lanes = _mm_add_epi16(lanes, _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(u, high), zero), _mm_set1_epi16(1)));
    }
    alignas(16) std::uint16_t sums[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), lanes);
    for (const std::uint16_t lane : sums) count += lane;
  }
#endif
  for (; i < n; ++i) count += t[i] >= 0x80;
  return count;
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
    // Which characters some bytes stand for already, to tell whether the
    // bytes stand for the text (Transparent).
    std::vector<bool> taken(65536, false);
    for (int c = 0; c < 0x80; ++c) taken[static_cast<std::size_t>(c)] = true;
    const auto take = [&](char16_t c) {
      if (c < 0x80 || (c >= 0xD800 && c <= 0xDFFF) || taken[c]) transparent_ = false;
      taken[c] = true;
    };
    for (int b = 0; b < 256; ++b) {
      const char one = static_cast<char>(b);
      char16_t u[2];
      lead_[b] = -1;
      if (convert(&one, 1, u) == 1) {
        single_[b] = u[0];
        if (b >= 0x80) take(u[0]);
        continue;
      }
      single_[b] = EscapeOf(static_cast<unsigned char>(b));
      escapes_[b] = true;
      std::size_t valid = 0;
      const std::size_t row = pairs_.size();
      pairs_.resize(row + 256, 0);
      for (int t = 0; t < 256; ++t) {
        const char two[2] = {static_cast<char>(b), static_cast<char>(t)};
        if (convert(two, 2, u) == 1 && u[0] != 0) {
          pairs_[row + t] = u[0];
          ++valid;
          take(u[0]);
          if (t < 0x40) transparent_ = false;
        }
      }
      if (valid == 0) {
        pairs_.resize(row);  // not a lead byte: only ever its escape
      } else {
        lead_[b] = static_cast<std::int16_t>(row / 256);
        escapes_[b] = false;
        for (int t = 0; t < 0x80; ++t)
          if (pairs_[row + static_cast<std::size_t>(t)] == 0) brokenAscii_[b][t >> 6] |= std::uint64_t(1) << (t & 63);
      }
    }
  }

  // Decodes the bytes at the start of s[0..n) into `out` (one unit a byte at
  // most), up to where sixteen ASCII bytes in a row begin, which Widen takes
  // faster; returns how many units it wrote and adds the bytes it took to
  // `taken`. With `more`, it stops before a lead byte that ends the input,
  // whose second byte is still to come.
  std::size_t DecodeRun(const unsigned char* s, std::size_t n, char16_t* out, std::size_t& taken, bool more) const {
    const unsigned char* p = s;
    const unsigned char* const end = s + n;
    char16_t* d = out;
    int ascii = 0;
    // The tables in locals: the stores below cannot change them.
    const std::int16_t* const lead = lead_;
    const char16_t* const single = single_;
    const bool* const escapes = escapes_;
    const char16_t* const pairs = pairs_.data();
    while (p < end) {
      const unsigned char b = *p;
      if (b < 0x80) {
        *d++ = b;
        ++p;
        if (++ascii == 16) break;  // a long ASCII run: Widen takes the rest
        continue;
      }
      ascii = 0;
      const int row = lead[b];
      if (row >= 0 && p + 1 < end) [[likely]] {
        const unsigned char second = p[1];
        const char16_t pair = pairs[static_cast<std::size_t>(row) * 256 + second];
        if (pair) [[likely]] {
          *d++ = pair;
          p += 2;
        } else if (second < 0x80) {  // no pair: the lead's escape, then the ASCII byte
          d[0] = static_cast<char16_t>(0xDC00 | b);  // a lead byte is never valid alone
          d[1] = second;
          d += 2;
          p += 2;
          ascii = 1;
          // More of the same, as in a file of broken pairs: a lead byte and
          // an ASCII byte it makes no pair with, eight such at a time where
          // the processor has the instructions.
#ifdef QUELBRIN_SSE2
          while (end - p >= 16) {
            bool all = true;
            for (int k = 0; k < 16; k += 2) {
              const unsigned char l = p[k], t = p[k + 1];
              all &= t < 0x80 && (brokenAscii_[l][(t >> 6) & 1] >> (t & 63) & 1);
            }
            if (!all) break;
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i leads = _mm_or_si128(_mm_and_si128(b, _mm_set1_epi16(0x00FF)), _mm_set1_epi16(static_cast<short>(0xDC00)));
            const __m128i seconds = _mm_srli_epi16(b, 8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(leads, seconds));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi16(leads, seconds));
            d += 16;
            p += 16;
          }
#endif
          while (p + 1 < end) {
            const unsigned char l = p[0], t = p[1];
            if (t >= 0x80 || !(brokenAscii_[l][t >> 6] >> (t & 63) & 1)) break;
            d[0] = static_cast<char16_t>(0xDC00 | l);
            d[1] = t;
            d += 2;
            p += 2;
          }
        } else {  // no pair: the lead's escape; the second byte may lead the next
          *d++ = static_cast<char16_t>(0xDC00 | b);
          ++p;
        }
        continue;
      }
      if (row >= 0 && more) break;  // a lead byte at the end: its second byte is still to come
      if (!escapes[b]) {  // a byte that stands alone, or a lead byte with nothing after it
        *d++ = single[b];
        ++p;
        continue;
      }
      // A run of bytes valid neither alone nor as a lead: their escapes,
      // four at a time where they can.
      do {
        *d++ = static_cast<char16_t>(0xDC00 | *p++);
      } while (p < end && escapes[*p] && (end - p < 4 || !(escapes[p[1]] & escapes[p[2]] & escapes[p[3]])));
      while (end - p >= 4 && escapes[p[0]] & escapes[p[1]] & escapes[p[2]] & escapes[p[3]]) {
        d[0] = static_cast<char16_t>(0xDC00 | p[0]);
        d[1] = static_cast<char16_t>(0xDC00 | p[1]);
        d[2] = static_cast<char16_t>(0xDC00 | p[2]);
        d[3] = static_cast<char16_t>(0xDC00 | p[3]);
        d += 4;
        p += 4;
      }
    }
    taken += static_cast<std::size_t>(p - s);
    return static_cast<std::size_t>(d - out);
  }

  // What a lead byte makes with a second byte (0 for nothing), and what a
  // byte stands for alone.
  char16_t Pair(unsigned char lead, unsigned char second) const {
    const int row = lead_[lead];
    return row >= 0 ? pairs_[static_cast<std::size_t>(row) * 256 + second] : 0;
  }
  char16_t Single(unsigned char b) const { return single_[b]; }

  // Whether the bytes stand for the text as they are: no two byte sequences
  // decode to one character (so that encoding gives every sequence back as
  // it was), characters in ASCII come only from their own bytes, and no byte
  // below '@' ends a pair (so that ASCII text that starts with one stands in
  // the bytes exactly where it stands in the text).
  bool Transparent() const { return transparent_; }

 private:
  char16_t single_[256];
  std::int16_t lead_[256];  // the row of pairs_, or -1
  bool escapes_[256] = {};  // valid neither alone nor as a lead: always the escape
  // For each lead byte, the ASCII bytes it makes no pair with, as bits.
  std::uint64_t brokenAscii_[256][2] = {};
  bool transparent_ = true;
  std::vector<char16_t> pairs_;
};

// Decodes bytes in an ANSI code page that come a piece at a time: ASCII runs
// are widened here, the rest goes through the table that `table()` returns,
// which is asked for only once a byte that is not ASCII comes. A pair of
// bytes may be cut between two pieces.
template <typename Table>
class Decoder {
 public:
  // `bytes`: how many bytes are to come, for the room the text needs; the
  // text has room besides for a short line to be appended without copying.
  // The text is made in `into`'s memory, where it has room enough.
  Decoder(std::size_t bytes, Table table, std::u16string into = {}) : table_(table), out_(std::move(into)) {
    out_.clear();
    ReserveLarge(out_, bytes + kAppendSlack);
  }

  void Feed(std::string_view piece) {
    // A block at a time through a buffer of its own, appended to the text:
    // the text's memory is written once, never cleared first.
    for (std::size_t at = 0; at < piece.size(); at += kBlock)
      Block(reinterpret_cast<const unsigned char*>(piece.data()) + at, std::min(kBlock, piece.size() - at), true);
  }

  std::u16string Finish() {
    if (held_) {
      const unsigned char last = *held_;
      held_.reset();
      Block(&last, 1, false);
    }
    return std::move(out_);
  }

 private:
  static constexpr std::size_t kAppendSlack = 256;
  static constexpr std::size_t kBlock = 8192;

  const DecodeTable& Table_() {
    if (!t_) t_ = &table_();
    return *t_;
  }

  void Block(const unsigned char* s, std::size_t n, bool more) {
    char16_t buffer[kBlock + 1];
    std::size_t o = 0;
    if (held_) {
      // The lead byte that ended the last block, with this one's first byte.
      const unsigned char lead = *held_;
      held_.reset();
      const char16_t pair = Table_().Pair(lead, s[0]);
      buffer[o++] = pair ? pair : Table_().Single(lead);
      if (pair) {
        ++s;
        --n;
      }
    }
    for (std::size_t i = 0; i < n;) {
      const std::size_t run = Widen(s + i, n - i, buffer + o);
      i += run;
      o += run;
      if (i == n) break;
      const std::size_t before = i;
      o += Table_().DecodeRun(s + i, n - i, buffer + o, i, more);
      if (i == before) {  // a lead byte at the very end: its pair comes next
        held_ = s[i];
        break;
      }
    }
    out_.append(buffer, o);
  }

  Table table_;
  const DecodeTable* t_ = nullptr;
  std::u16string out_;
  std::optional<unsigned char> held_;
};

// Decodes bytes in an ANSI code page, all at once.
template <typename Table>
std::u16string DecodeAnsi(std::string_view bytes, Table table) {
  Decoder<Table> decoder(bytes.size(), table);
  decoder.Feed(bytes);
  return decoder.Finish();
}

// The code page's form of each character of the Basic Multilingual Plane,
// learnt from the system's converter the first time the character comes and
// kept: a character costs a look-up, not a converter call.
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
      return convert_(t + i, 2, out);
    }
    std::uint16_t& e = forms_[c];
    if (e == kUnknown) {
      char bytes[4];
      const int made = convert_(t + i, 1, bytes);
      e = made == 1   ? static_cast<std::uint16_t>(kSingle | static_cast<unsigned char>(bytes[0]))
          : made == 2 ? static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) << 8 |
                                                   static_cast<unsigned char>(bytes[1]))
                      : kNone;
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

// The bytes of the text whose UTF-8 is `utf8`, followed by `suffix`, made in
// `out`'s memory: ASCII as it stands, the rest made into text a stretch at a
// time in a small buffer of its own and encoded. Nothing where a character
// has no form.
inline std::optional<std::string> EncodeUtf8(std::string_view utf8, std::string_view suffix, EncodeTable& table,
                                             std::string out) {
  constexpr std::size_t kBytes = 16384;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  out.clear();
  // No character takes more bytes in a code page than in UTF-8.
  ReserveLarge(out, n + suffix.size());
  std::u16string units;
  char buffer[2 * kBytes];
  for (std::size_t at = 0; at < n;) {
    const std::size_t ascii = AsciiBytes(s + at, n - at);
    out.append(utf8.data() + at, ascii);
    at += ascii;
    if (at == n) break;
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
    if (bad != std::u16string_view::npos) return std::nullopt;
    out.append(buffer, made);
    at = end;
  }
  out += suffix;
  return out;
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

}  // namespace platform::ascii
