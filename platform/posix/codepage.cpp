// Code page 936 through glibc's iconv, for systems without an ANSI code page.
#include "platform/codepage.h"

#include "platform/ascii.h"
#include "platform/memory.h"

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

// Code page 936 as a table, made on first use from iconv's answer for each
// byte and each pair of bytes.
const ascii::DecodeTable& Cp936Table() {
  static const ascii::DecodeTable table = [] {
    Converter cv(kUtf16, kCodePage);
    return ascii::DecodeTable([&cv](const char* in, int len, char16_t* out) {
      std::size_t inLeft = static_cast<std::size_t>(len);
      char* dst = reinterpret_cast<char*>(out);
      std::size_t outLeft = 2 * sizeof(char16_t);
      if (!cv.Run(in, inLeft, dst, outLeft) || inLeft != 0) return 0;
      return static_cast<int>((2 * sizeof(char16_t) - outLeft) / sizeof(char16_t));
    });
  }();
  return table;
}

}  // namespace

unsigned AnsiCodePage() { return 936; }

std::u16string AnsiToUnicode(std::string_view bytes) { return ascii::DecodeAnsi(bytes, Cp936Table); }

AnsiText UnicodeToAnsi(std::u16string_view t, std::string_view suffix) {
  AnsiText result;
  const std::size_t n = t.size();
  std::string& out = result.bytes;
  // At most two bytes a character, and the suffix.
  const std::size_t most = n + ascii::CountNonAscii(t.data(), n) + suffix.size();
  ReserveLarge(out, most);
  out.resize(most);
  char* d = out.data();
  std::size_t o = 0;
  std::unique_ptr<Converter> cv;
  for (std::size_t i = 0; i < n;) {
    const std::size_t run = ascii::Narrow(t.data() + i, n - i, d + o);
    i += run;
    o += run;
    if (i == n) break;
    if (IsEscape(t[i])) {
      const std::size_t escapes = ascii::NarrowEscapes(t.data() + i, n - i, d + o);
      i += escapes;
      o += escapes;
      continue;
    }
    std::size_t j = i;
    while (j < n && t[j] >= 0x80 && !IsEscape(t[j])) ++j;
    if (!cv) cv = std::make_unique<Converter>(kCodePage, kUtf16);
    const char* in = reinterpret_cast<const char*>(t.data() + i);
    std::size_t inLeft = (j - i) * sizeof(char16_t);
    char* dst = d + o;
    std::size_t dstLeft = (j - i) * 2;
    if (!cv->Run(in, inLeft, dst, dstLeft)) {
      result.bad = j - inLeft / sizeof(char16_t);
      out.clear();
      return result;
    }
    o = static_cast<std::size_t>(dst - d);
    i = j;
  }
  suffix.copy(d + o, suffix.size());
  out.resize(o + suffix.size());
  return result;
}

}  // namespace platform
