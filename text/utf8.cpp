#include "text/utf8.h"

#include "text/ascii.h"
#include "text/codepage.h"
#include "platform/memory.h"
#include "text/utf16.h"

namespace platform {
namespace {

// Length of the valid UTF-8 sequence at s[0..n), or 0 when none starts there.
// Encoded surrogates are accepted only in the range of the escape form.
std::size_t ValidSequence(const unsigned char* s, std::size_t n) {
  const unsigned char b = s[0];
  if (b < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) lo = 0xB2, hi = 0xB3;  // only U+DC80..U+DCFF among surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < len) return 0;
  if (s[1] < lo || s[1] > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if (s[k] < 0x80 || s[k] > 0xBF) return 0;
  return len;
}

std::size_t Put3(char* d, char32_t c) {
  d[0] = char(0xE0 | (c >> 12));
  d[1] = char(0x80 | ((c >> 6) & 0x3F));
  d[2] = char(0x80 | (c & 0x3F));
  return 3;
}

}  // namespace

std::size_t Utf8At(std::u16string_view t, std::size_t i, char* d, std::size_t& units) {
  const std::size_t n = t.size();
  const char16_t c = t[i];
  units = 1;
  if (c < 0x80) {
    d[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    d[0] = char(0xC0 | (c >> 6));
    d[1] = char(0x80 | (c & 0x3F));
    return 2;
  }
  if (PairAt(t, i)) {
    const char32_t cp = CharacterAt(t, i);
    d[0] = char(0xF0 | (cp >> 18));
    d[1] = char(0x80 | ((cp >> 12) & 0x3F));
    d[2] = char(0x80 | ((cp >> 6) & 0x3F));
    d[3] = char(0x80 | (cp & 0x3F));
    units = 2;
    return 4;
  }
  if (IsEscape(c)) {
    // Written raw unless the raw bytes of this and the following escapes
    // would read as one valid sequence.
    unsigned char run4[4] = {static_cast<unsigned char>(c - 0xDC00), 0, 0, 0};
    std::size_t have = 1;
    while (have < 4 && i + have < n && IsEscape(t[i + have])) {
      run4[have] = static_cast<unsigned char>(t[i + have] - 0xDC00);
      ++have;
    }
    if (ValidSequence(run4, have) <= 1) {
      d[0] = char(run4[0]);
      return 1;
    }
  }
  return Put3(d, c);  // the rest of the BMP, any other lone surrogate, and escapes that must not read as UTF-8
}

std::string ToUtf8(std::u16string_view t, std::size_t from, std::size_t to) {
  std::string out;
  ToUtf8(t, from, to, out);
  return out;
}

void ToUtf8(std::u16string_view t, std::size_t from, std::size_t to, std::string& out) {
  const std::size_t most = (to - from) + 2 * ascii::CountNonAscii(t.data() + from, to - from);  // three bytes a unit at most
  if (most > out.capacity()) {
    std::string().swap(out);  // its old memory need not be copied
    ReserveLarge(out, most);
  }
  out.resize(most);
  char* d = out.data();
  std::size_t o = 0;
  for (std::size_t i = from; i < to;) {
    const std::size_t run = ascii::Narrow(t.data() + i, to - i, d + o);
    i += run;
    o += run;
    if (i == to) break;
    std::size_t units = 0;
    o += Utf8At(t, i, d + o, units);
    i += units;
  }
  out.resize(o);
}

std::string ToUtf8(std::u16string_view t) { return ToUtf8(t, 0, t.size()); }

std::size_t Utf8SizeAtMost(std::u16string_view t) { return t.size() + 2 * ascii::CountNonAscii(t.data(), t.size()); }

std::u16string FromUtf8(std::string_view bytes, std::u16string into) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::u16string out = std::move(into);
  out.clear();
  ReserveLarge(out, n);  // never more units than bytes
  out.resize(n);
  char16_t* d = out.data();
  std::size_t o = 0;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run = ascii::Widen(s + i, n - i, d + o);
    i += run;
    o += run;
    if (i == n) break;
    const unsigned char b = s[i];
    const std::size_t len = ValidSequence(s + i, n - i);
    if (len == 0) {
      d[o++] = EscapeOf(b);
      ++i;
    } else if (len == 2) {
      d[o++] = char16_t(((b & 0x1F) << 6) | (s[i + 1] & 0x3F));
      i += 2;
    } else if (len == 3) {
      d[o++] = char16_t(((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
      i += 3;
    } else {
      const char32_t cp = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      d[o++] = HighSurrogateOf(cp);
      d[o++] = LowSurrogateOf(cp);
      i += 4;
    }
  }
  out.resize(o);
  return out;
}

}  // namespace platform
