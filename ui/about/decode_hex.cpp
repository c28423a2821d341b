#include "ui/about/decode_hex.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <stdexcept>

#include "text/codepage.h"

namespace ui {
namespace {

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  throw std::invalid_argument("关于对话框的编码文字中有不是十六进制数字的字符。");
}

}  // namespace

std::u16string DecodeHex(std::u16string& T) {
  T.erase(std::remove(T.begin(), T.end(), u'%'), T.end());
  const double half = static_cast<double>(T.size()) / 2.0 - 1.0;
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);  // halves to the even neighbour
  const long N = std::lrint(half);
  std::fesetround(saved);
  if (N < 0) throw std::invalid_argument("关于对话框的编码文字中没有十六进制数字。");
  std::string bytes(static_cast<std::size_t>(N) + 1, '\0');
  for (long i = 0; i <= N; ++i) {
    const std::size_t at = static_cast<std::size_t>(2 * i);
    int value = HexDigit(T[at]);
    if (at + 1 < T.size()) value = value * 16 + HexDigit(T[at + 1]);
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(value);
  }
  return platform::AnsiToUnicode(bytes);
}

}  // namespace ui
