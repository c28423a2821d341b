// Code page 936 through glibc's iconv, for systems without an ANSI code page.
#include "platform/codepage.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace platform {
namespace {

constexpr const char* kCodePage = "CP936";
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts as much as it can; returns false at input it cannot convert
  // (or that ends in the middle of a character), leaving `in` there.
  bool Run(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) {
    char* src = const_cast<char*>(in);
    const std::size_t rc = iconv(cd_, &src, &inLeft, &out, &outLeft);
    in = src;
    return rc != static_cast<std::size_t>(-1);
  }

 private:
  iconv_t cd_;
};

// Decodes bytes that hold no line feed; a code-page character never has one
// as its second byte, so line feeds are safe places to cut.
void DecodeSegment(Converter& cv, const char* in, std::size_t inLeft, std::u16string& out) {
  const std::size_t start = out.size();
  out.resize(start + inLeft);  // never more characters than bytes
  char* dst = reinterpret_cast<char*>(out.data() + start);
  std::size_t dstLeft = inLeft * sizeof(char16_t);
  while (inLeft > 0) {
    if (cv.Run(in, inLeft, dst, dstLeft)) break;
    // Not valid in the code page: keep the byte as its escape.
    const char16_t esc = EscapeOf(static_cast<unsigned char>(*in));
    std::memcpy(dst, &esc, sizeof esc);
    dst += sizeof esc;
    dstLeft -= sizeof esc;
    ++in;
    --inLeft;
  }
  out.resize(start + (reinterpret_cast<char16_t*>(dst) - (out.data() + start)));
}

}  // namespace

unsigned AnsiCodePage() { return 936; }

std::u16string AnsiToUnicode(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  std::unique_ptr<Converter> cv;
  while (i < n) {
    const std::size_t asciiStart = i;
    while (i < n && s[i] < 0x80) ++i;
    out.append(s + asciiStart, s + i);
    if (i == n) break;
    const void* lf = std::memchr(s + i, '\n', n - i);
    const std::size_t end = lf ? static_cast<const unsigned char*>(lf) - s : n;
    if (!cv) cv = std::make_unique<Converter>(kUtf16, kCodePage);
    DecodeSegment(*cv, bytes.data() + i, end - i, out);
    i = end;
  }
  return out;
}

AnsiText UnicodeToAnsi(std::u16string_view t) {
  AnsiText result;
  std::string& out = result.bytes;
  out.reserve(t.size());
  const std::size_t n = t.size();
  std::size_t i = 0;
  std::unique_ptr<Converter> cv;
  while (i < n) {
    const char16_t c = t[i];
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    }
    if (IsEscape(c)) {
      out += char(c - 0xDC00);
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && t[j] >= 0x80 && !IsEscape(t[j])) ++j;
    if (!cv) cv = std::make_unique<Converter>(kCodePage, kUtf16);
    const char* in = reinterpret_cast<const char*>(t.data() + i);
    std::size_t inLeft = (j - i) * sizeof(char16_t);
    const std::size_t start = out.size();
    out.resize(start + (j - i) * 2);  // at most two bytes a character
    char* dst = out.data() + start;
    std::size_t dstLeft = (j - i) * 2;
    const bool ok = cv->Run(in, inLeft, dst, dstLeft);
    out.resize(dst - out.data());
    if (!ok) {
      result.bad = j - inLeft / sizeof(char16_t);
      out.clear();
      return result;
    }
    i = j;
  }
  return result;
}

}  // namespace platform
