// Decoding an ANSI code page through a table made once from the system's
// converter, so that no character, valid or not, costs a call of the
// converter: ASCII runs are widened as they stand (text/ascii.h), the
// rest is looked up.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/ascii.h"
#include "platform/memory.h"

namespace platform::ansi {

using ascii::AsciiBytes;
using ascii::Widen;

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
  explicit DecodeTable(Convert convert) : pairs_(std::size_t(65536), 0) {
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
      if (convert(&one, 1, u) == 1) {
        single_[b] = u[0];
        if (b >= 0x80) take(u[0]);
        continue;
      }
      single_[b] = EscapeOf(static_cast<unsigned char>(b));
      if (b < 0x80) {  // an ASCII byte the converter refuses: only ever its escape
        escapes_[b] = true;
        continue;
      }
      for (int t = 0; t < 256; ++t) {
        const char two[2] = {static_cast<char>(b), static_cast<char>(t)};
        if (convert(two, 2, u) == 1 && u[0] != 0) {
          pairs_[PairIndex(static_cast<unsigned char>(b), static_cast<unsigned char>(t))] = u[0];
          lead_[b] = true;
          take(u[0]);
          if (t < 0x40) transparent_ = false;
        }
      }
      if (!lead_[b]) {  // not a lead byte: only ever its escape
        escapes_[b] = true;
        if (escapeCount_ < kListed) listed_[escapeCount_] = static_cast<unsigned char>(b);
        ++escapeCount_;
        continue;
      }
      for (int t = 0; t < 0x80; ++t)
        if (!Pair(static_cast<unsigned char>(b), static_cast<unsigned char>(t))) {
          const std::size_t at = PairIndex(static_cast<unsigned char>(b), static_cast<unsigned char>(t));
          brokenAscii_[at >> 6] |= std::uint64_t(1) << (at & 63);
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
    const bool* const lead = lead_;
    const char16_t* const single = single_;
    const bool* const escapes = escapes_;
    const char16_t* const pairs = pairs_.data();
    const std::uint64_t* const broken = brokenAscii_;
    const auto isBroken = [broken](std::size_t word) { return broken[word >> 6] >> (word & 63); };  // in bit 0
    while (p < end) {
      const unsigned char b = *p;
      if (b < 0x80) {
        *d++ = b;
        ++p;
        if (++ascii == 16) break;  // a long ASCII run: Widen takes the rest
        continue;
      }
      ascii = 0;
      if (p + 1 < end && pairs[WordAt(p)]) [[likely]] {
        // A run of valid pairs, as in a line of text in the code page: one
        // look-up each, straight from the two bytes as they lie in memory,
        // whose answer says too whether the first leads a pair at all;
        // eight to a branch where the processor has the instructions.
#ifdef QUELBRIN_SSE2
        const __m128i zero = _mm_setzero_si128();
        while (end - p >= 16) {
          // Not eight pairs where some first byte is ASCII: their look-ups
          // spared.
          const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
          if ((high & 0x5555) != 0x5555) break;
          __m128i units = zero;
          units = _mm_insert_epi16(units, pairs[WordAt(p)], 0);
          units = _mm_insert_epi16(units, pairs[WordAt(p + 2)], 1);
          units = _mm_insert_epi16(units, pairs[WordAt(p + 4)], 2);
          units = _mm_insert_epi16(units, pairs[WordAt(p + 6)], 3);
          units = _mm_insert_epi16(units, pairs[WordAt(p + 8)], 4);
          units = _mm_insert_epi16(units, pairs[WordAt(p + 10)], 5);
          units = _mm_insert_epi16(units, pairs[WordAt(p + 12)], 6);
          units = _mm_insert_epi16(units, pairs[WordAt(p + 14)], 7);
          if (_mm_movemask_epi8(_mm_cmpeq_epi16(units, zero)) != 0) break;
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d), units);
          d += 8;
          p += 16;
        }
#endif
        for (char16_t pair; end - p >= 2 && (pair = pairs[WordAt(p)]) != 0; p += 2) *d++ = pair;
        continue;
      }
      if (lead[b] && p + 1 < end) {
        const unsigned char second = p[1];
        if (second < 0x80) {  // no pair: the lead's escape, then the ASCII byte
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
            std::uint64_t all = isBroken(WordAt(p)) & isBroken(WordAt(p + 2)) & isBroken(WordAt(p + 4)) &
                                isBroken(WordAt(p + 6)) & isBroken(WordAt(p + 8)) & isBroken(WordAt(p + 10)) &
                                isBroken(WordAt(p + 12)) & isBroken(WordAt(p + 14));
            if (!(all & 1)) break;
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
            if (!(isBroken(WordAt(p)) & 1)) break;
            d[0] = static_cast<char16_t>(0xDC00 | p[0]);
            d[1] = p[1];
            d += 2;
            p += 2;
          }
        } else {  // no pair: the lead's escape; the second byte may lead the next
          *d++ = static_cast<char16_t>(0xDC00 | b);
          ++p;
        }
        continue;
      }
      if (lead[b] && more) break;  // a lead byte at the end: its second byte is still to come
      if (!escapes[b]) {  // a byte that stands alone, or a lead byte with nothing after it
        *d++ = single[b];
        ++p;
        continue;
      }
      // A run of bytes valid neither alone nor as a lead: their escapes,
      // sixteen at a time where the processor has the instructions and the
      // code page has few such bytes, else four at a time where they can.
#ifdef QUELBRIN_SSE2
      if (escapeCount_ <= kListed) {
        const std::size_t run = EscapeRun(p, static_cast<std::size_t>(end - p), d);
        p += run;
        d += run;
        if (p == end || !escapes[*p]) continue;
      }
#endif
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
    return pairs_[PairIndex(lead, second)];
  }
  char16_t Single(unsigned char b) const { return single_[b]; }

  // Whether the bytes stand for the text as they are: no two byte sequences
  // decode to one character (so that encoding gives every sequence back as
  // it was), characters in ASCII come only from their own bytes, and no byte
  // below '@' ends a pair (so that ASCII text that starts with one stands in
  // the bytes exactly where it stands in the text).
  bool Transparent() const { return transparent_; }

 private:
  // Where the pair of two bytes stands in pairs_: at the number the two
  // make as they lie in memory, so that finding a pair takes one load of
  // them and one look-up.
  static std::size_t PairIndex(unsigned char first, unsigned char second) {
    return std::endian::native == std::endian::little ? std::size_t(second) << 8 | first
                                                      : std::size_t(first) << 8 | second;
  }
  static std::size_t WordAt(const unsigned char* p) {
    std::uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
  }
  // How many of the bytes that are always escapes are listed, to be sought
  // sixteen at a time.
  static constexpr int kListed = 4;

#ifdef QUELBRIN_SSE2
  // The escapes of the bytes at the start of s[0..n) that are listed, sixteen
  // at a time: returns how many it wrote, as many as it took.
  [[gnu::noinline]] std::size_t EscapeRun(const unsigned char* s, std::size_t n, char16_t* d) const {
    const __m128i zero = _mm_setzero_si128(), high = _mm_set1_epi16(static_cast<short>(0xDC00));
    __m128i listed[kListed];
    for (int k = 0; k < kListed; ++k) listed[k] = _mm_set1_epi8(static_cast<char>(listed_[k < escapeCount_ ? k : 0]));
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      __m128i is = _mm_cmpeq_epi8(v, listed[0]);
      for (int k = 1; k < kListed; ++k) is = _mm_or_si128(is, _mm_cmpeq_epi8(v, listed[k]));
      if (_mm_movemask_epi8(is) != 0xFFFF) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(_mm_unpacklo_epi8(v, zero), high));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 8), _mm_or_si128(_mm_unpackhi_epi8(v, zero), high));
    }
    return i;
  }
#endif

  char16_t single_[256];
  bool lead_[256] = {};     // leads some pair
  bool escapes_[256] = {};  // valid neither alone nor as a lead: always the escape
  unsigned char listed_[kListed] = {};  // the first of those beyond ASCII
  int escapeCount_ = 0;                 // how many there are beyond ASCII
  // The lead bytes with an ASCII byte they make no pair with, as bits at
  // PairIndex.
  std::uint64_t brokenAscii_[65536 / 64] = {};
  bool transparent_ = true;
  std::vector<char16_t> pairs_;  // what each two bytes make as a pair, at PairIndex; 0 for nothing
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

}  // namespace platform::ansi
