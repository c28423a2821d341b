// The code page's bytes straight into UTF-8, as they come.
//
// ASCII runs are copied as they stand. The rest is decoded through the table
// into a small buffer of units, a block at a time, and made into UTF-8 from
// there, all but its last few units: an escape's form depends on the
// escapes after it (up to three), which may come with the next block, and a
// lead byte that ends a piece waits for its second byte. An ASCII byte ends
// every such dependence, so that the units before it are made whole.
#include <algorithm>
#include <cstring>
#include <optional>

#include "text/ascii.h"
#include "text/codepage.h"
#include "text/codepage_table.h"
#include "text/utf16.h"
#include "text/utf8.h"

namespace platform {
namespace {

// How many bytes are decoded into units at a time, and how many units at
// the end of them wait for what follows.
constexpr std::size_t kBlock = 16384;
constexpr std::size_t kWait = 3;

// Whether the unit is the escape of a byte that begins no UTF-8 sequence,
// which is written as that byte whatever follows.
inline bool RawEscape(char16_t c) { return IsEscape(c) && ((c & 0xFF) < 0xC2 || (c & 0xFF) > 0xF4); }

// Writes the bytes of the escapes at the start of t[0, n) that RawEscape
// takes; returns how many. Eight at a time where the processor has the
// instructions.
inline std::size_t RawEscapes(const char16_t* t, std::size_t n, char* d) {
  std::size_t i = 0;
#ifdef QUELBRIN_SSE2
  for (; i + 8 <= n; i += 8) {
    // The byte less 0x80, as a signed number: raw below 0x42 and above 0x74.
    const __m128i b = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)),
                                    _mm_set1_epi16(static_cast<short>(0xDC80)));
    const __m128i low = _mm_and_si128(_mm_cmpgt_epi16(b, _mm_set1_epi16(-1)), _mm_cmplt_epi16(b, _mm_set1_epi16(0x42)));
    const __m128i high = _mm_and_si128(_mm_cmpgt_epi16(b, _mm_set1_epi16(0x74)), _mm_cmplt_epi16(b, _mm_set1_epi16(0x80)));
    if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0xFFFF) break;
    const __m128i bytes = _mm_add_epi16(b, _mm_set1_epi16(0x80));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(bytes, bytes));
  }
#endif
  for (; i < n && RawEscape(t[i]); ++i) d[i] = static_cast<char>(t[i] & 0xFF);
  return i;
}

}  // namespace

struct AnsiToUtf8::State {
  explicit State(Sink s) : sink(std::move(s)) { units.resize(kBlock + kWait + 1); }

  // Makes the UTF-8 of s[0, n); with `more`, the units at its end that may
  // still depend on the bytes to come wait for them.
  void Make(const unsigned char* s, std::size_t n, bool more) {
    const ansi::DecodeTable& table = AnsiDecodeTable();
    if (lead && n > 0) {
      // The lead byte that ended the last piece, with this one's first byte.
      const char16_t pair = table.Pair(*lead, s[0]);
      units[waiting++] = pair ? pair : table.Single(*lead);
      lead.reset();
      if (pair) {
        ++s;
        --n;
      }
    }
    for (std::size_t i = 0; i < n;) {
      const std::size_t ascii = ascii::AsciiBytes(s + i, n - i);
      if (ascii > 0) {
        MakeUnits(waiting, waiting);  // an ASCII byte after them: nothing more to wait for
        waiting = 0;
        Put(reinterpret_cast<const char*>(s + i), ascii);
        i += ascii;
        continue;
      }
      // Up to the next long ASCII run, a block at most: pairs, escapes and
      // the short ASCII runs among them.
      const std::size_t before = i;
      const std::size_t o = waiting + table.DecodeRun(s + i, std::min(kBlock, n - i), units.data() + waiting, i,
                                                      more || n - i > kBlock);
      if (i == before) {  // a lead byte at the very end: its pair comes with the next piece
        MakeUnits(o, o);
        waiting = 0;
        lead = s[i];
        break;
      }
      const std::size_t from = MakeUnits(o - std::min(o, kWait), o);
      std::copy(units.begin() + static_cast<std::ptrdiff_t>(from), units.begin() + static_cast<std::ptrdiff_t>(o),
                units.begin());
      waiting = o - from;
    }
    if (!more) {
      if (lead) units[waiting++] = table.Single(*lead);  // a lead byte with nothing after it
      lead.reset();
      MakeUnits(waiting, waiting);
      waiting = 0;
    }
  }

  // The UTF-8 of units[0, to) as ToUtf8(units[0, all)) has it there: an
  // escape looks at those after it. Returns where it ended: `to`, or one
  // past it where a pair of surrogates stood across it.
  std::size_t MakeUnits(std::size_t to, std::size_t all) {
    const std::u16string_view text(units.data(), all);
    std::size_t i = 0;
    while (i < to) {
      // As many units as fit before the piece is full, three bytes each at
      // most (four for a pair of two).
      const std::size_t room = sink && out.size() < kUtf8Piece ? kUtf8Piece - out.size() : kUtf8Piece;
      const std::size_t end = std::min(to, i + std::max<std::size_t>(room / 3, 1));
      const std::size_t at = out.size();
      out.resize(at + 3 * (end - i) + 1);
      char* const d = out.data() + at;
      std::size_t o = 0;
      while (i < end) {
        const char16_t c = text[i];
        if (c < 0x80) {
          d[o++] = static_cast<char>(c);
          ++i;
          if (i < end && text[i] < 0x80) {  // a run: many at a time
            const std::size_t run = ascii::Narrow(text.data() + i, end - i, d + o);
            i += run;
            o += run;
          }
        } else if (c < 0x800) {
          d[o] = char(0xC0 | (c >> 6));
          d[o + 1] = char(0x80 | (c & 0x3F));
          o += 2;
          ++i;
        } else if (c < 0xD800 || c > 0xDFFF) {
          d[o] = char(0xE0 | (c >> 12));
          d[o + 1] = char(0x80 | ((c >> 6) & 0x3F));
          d[o + 2] = char(0x80 | (c & 0x3F));
          o += 3;
          ++i;
        } else if (RawEscape(c)) {
          d[o++] = static_cast<char>(c & 0xFF);
          ++i;
          if (i < end && RawEscape(text[i])) {  // a run: many at a time
            const std::size_t run = RawEscapes(text.data() + i, end - i, d + o);
            i += run;
            o += run;
          }
        } else {  // a surrogate: another escape, or a half of a pair
          std::size_t took = 0;
          o += Utf8At(text, i, d + o, took);
          i += took;
        }
      }
      out.resize(at + o);
      made += o;
      if (!sink)
        out.clear();
      else if (out.size() >= kUtf8Piece)
        Flush();
    }
    return std::max(i, to);
  }

  void Put(const char* bytes, std::size_t n) {
    made += n;
    if (!sink) return;
    while (n > 0) {
      const std::size_t take = std::min(n, kUtf8Piece - out.size());
      out.append(bytes, take);
      bytes += take;
      n -= take;
      if (out.size() >= kUtf8Piece) Flush();
    }
  }

  void Flush() {
    if (sink && !out.empty()) sink(out);
    out.clear();
  }

  Sink sink;
  std::string out;  // UTF-8 not yet handed on
  std::u16string units;  // decoded, not yet made: the first `waiting` of them wait for what follows
  std::size_t waiting = 0;
  std::optional<unsigned char> lead;  // a lead byte that ended the last piece
  std::size_t made = 0;
  bool utf8 = AnsiCodePage() == 65001;  // gathered, and made at the end
  std::string held;                     // what is gathered
};

AnsiToUtf8::AnsiToUtf8(Sink sink) : state_(std::make_unique<State>(std::move(sink))) {
  if (state_->sink) state_->out.reserve(kUtf8Piece + 64);
}

AnsiToUtf8::~AnsiToUtf8() = default;

void AnsiToUtf8::Feed(std::string_view piece) {
  State& st = *state_;
  if (st.utf8) {
    st.held += piece;
    return;
  }
  st.Make(reinterpret_cast<const unsigned char*>(piece.data()), piece.size(), true);
}

std::size_t AnsiToUtf8::Finish() {
  State& st = *state_;
  if (st.utf8) {
    const std::string made = ToUtf8(FromUtf8(st.held));
    st.Put(made.data(), made.size());
    st.held.clear();
  } else {
    st.Make(nullptr, 0, false);
  }
  st.Flush();
  return st.made;
}

}  // namespace platform
