// The code page's bytes straight into UTF-8, a stretch at a time.
//
// Where bytes stand for their text, a byte below '@' is a character of its
// own that no pair ends with and no escape's form depends on: the bytes can
// be cut before any such byte and each part made into UTF-8 alone, as the
// whole would make it. ASCII runs are copied as they stand; the rest, a
// stretch up to the next byte below '@', is decoded through the table into
// a small buffer and made into UTF-8 from there.
#include <cstring>

#include "text/ascii.h"
#include "text/codepage.h"
#include "text/codepage_table.h"
#include "text/utf8.h"

namespace platform {
namespace {

// Where the last byte below '@' stands in s[0, n); n where none does.
std::size_t LastCut(const unsigned char* s, std::size_t n) {
  for (std::size_t i = n; i > 0; --i)
    if (s[i - 1] < 0x40) return i - 1;
  return n;
}

std::size_t FirstCut(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n && s[i] >= 0x40) ++i;
  return i;
}

}  // namespace

struct AnsiToUtf8::State {
  explicit State(Sink s) : sink(std::move(s)) {}

  // Makes the UTF-8 of s[0, n), which starts and ends where the bytes may
  // be cut.
  void Make(const unsigned char* s, std::size_t n) {
    const ansi::DecodeTable& table = AnsiDecodeTable();
    for (std::size_t i = 0; i < n;) {
      const std::size_t ascii = ascii::AsciiBytes(s + i, n - i);
      Put(reinterpret_cast<const char*>(s + i), ascii);
      i += ascii;
      if (i == n) break;
      // Up to the next byte below '@': the pairs and escapes among it, and
      // the ASCII that may end a pair.
      const std::size_t end = i + FirstCut(s + i, n - i);
      units.resize(end - i);  // no more units than bytes
      std::size_t o = 0;
      for (std::size_t k = i; k < end;) {
        const std::size_t run = ascii::Widen(s + k, end - k, units.data() + o);
        k += run;
        o += run;
        if (k < end) o += table.DecodeRun(s + k, end - k, units.data() + o, k, false);
      }
      const std::u16string_view text(units.data(), o);
      for (std::size_t u = 0; u < o;) {
        char bytes[4];
        std::size_t took = 0;
        Put(bytes, Utf8At(text, u, bytes, took));
        u += took;
      }
      i = end;
    }
  }

  void Put(const char* bytes, std::size_t n) {
    made += n;
    if (!sink || n == 0) return;
    out.append(bytes, n);
    if (out.size() >= kUtf8Piece) Flush();
  }

  void Flush() {
    if (sink && !out.empty()) sink(out);
    out.clear();
  }

  Sink sink;
  std::string out;      // UTF-8 not yet handed on
  std::string held;     // bytes not yet made: from the last place they may be cut
  std::u16string units;
  std::size_t made = 0;
  bool utf8 = AnsiCodePage() == 65001;  // gathered, and made at the end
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
  const auto* s = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  std::size_t from = 0;
  if (!st.held.empty()) {
    // What was held goes on up to this piece's first place to cut.
    from = FirstCut(s, n);
    st.held.append(piece.data(), from);
    if (from == n) return;
    st.Make(reinterpret_cast<const unsigned char*>(st.held.data()), st.held.size());
    st.held.clear();
  }
  const std::size_t last = from + LastCut(s + from, n - from);
  if (last == n) {  // no place to cut: all of it waits
    st.held.append(piece.data() + from, n - from);
    return;
  }
  st.Make(s + from, last - from);
  st.held.assign(piece.data() + last, n - last);
}

std::size_t AnsiToUtf8::Finish() {
  State& st = *state_;
  if (st.utf8) {
    const std::string made = ToUtf8(FromUtf8(st.held));
    st.Put(made.data(), made.size());
  } else {
    st.Make(reinterpret_cast<const unsigned char*>(st.held.data()), st.held.size());
  }
  st.held.clear();
  st.Flush();
  return st.made;
}

}  // namespace platform
