// Decoding an ANSI code page through a table made once from the system's
// converter, so that no character, valid or not, costs a call of the
// converter: ASCII runs are widened as they stand (text/ascii.h), the
// rest is looked up.
#pragma once

#include <algorithm>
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

}  // namespace platform::ansi
