// The ANSI code page of the Windows installation, through
// MultiByteToWideChar and WideCharToMultiByte.
#include "platform/codepage.h"

#include "platform/ascii.h"
#include "platform/utf8.h"
#include "platform/win32/win32_util.h"

namespace platform {
namespace {

// The ANSI code page as a table, made on first use from
// MultiByteToWideChar's answer for each byte and each pair of bytes.
const ascii::DecodeTable& AnsiTable() {
  static const ascii::DecodeTable table([cp = GetACP()](const char* in, int len, char16_t* out) {
    return MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in, len, reinterpret_cast<wchar_t*>(out), 2);
  });
  return table;
}

// Encodes a run of characters none of which is ASCII or an escape; returns
// false, with `bad` at the first character without a form, if there is one.
bool EncodeSegment(UINT cp, const char16_t* t, int n, std::string& out, std::size_t& bad) {
  const auto* src = reinterpret_cast<const wchar_t*>(t);
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(n) * 4);
  BOOL usedDefault = FALSE;
  const int made = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, src, n, out.data() + start, n * 4, nullptr,
                                       &usedDefault);
  if (made > 0 && !usedDefault) {
    out.resize(start + static_cast<std::size_t>(made));
    return true;
  }
  out.resize(start);
  for (int i = 0; i < n;) {
    const int len = (t[i] >= 0xD800 && t[i] <= 0xDBFF && i + 1 < n && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) ? 2 : 1;
    char buf[8];
    usedDefault = FALSE;
    const int got = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, src + i, len, buf, sizeof buf, nullptr, &usedDefault);
    if (got <= 0 || usedDefault) {
      bad = static_cast<std::size_t>(i);
      return false;
    }
    out.append(buf, static_cast<std::size_t>(got));
    i += len;
  }
  return true;
}

}  // namespace

unsigned AnsiCodePage() { return GetACP(); }

std::u16string AnsiToUnicode(std::string_view bytes) {
  const UINT cp = GetACP();
  if (cp == CP_UTF8) return FromUtf8(bytes);
  return ascii::DecodeAnsi(bytes, AnsiTable);
}

AnsiText UnicodeToAnsi(std::u16string_view t, std::string_view suffix) {
  AnsiText result;
  const UINT cp = GetACP();
  if (cp == CP_UTF8) {
    result.bytes = ToUtf8(t);
    result.bytes += suffix;
    return result;
  }
  std::string& out = result.bytes;
  out.reserve(t.size() + suffix.size());
  const std::size_t n = t.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run = ascii::AsciiUnits(t.data() + i, n - i);
    if (run > 0) {
      const std::size_t at = out.size();
      out.resize(at + run);
      ascii::Narrow(t.data() + i, run, out.data() + at);
      i += run;
      continue;
    }
    if (IsEscape(t[i])) {
      std::size_t escapes = 0;
      while (i + escapes < n && IsEscape(t[i + escapes])) ++escapes;
      const std::size_t at = out.size();
      out.resize(at + escapes);
      ascii::NarrowEscapes(t.data() + i, escapes, out.data() + at);
      i += escapes;
      continue;
    }
    std::size_t j = i;
    while (j < n && t[j] >= 0x80 && !IsEscape(t[j])) ++j;
    std::size_t bad = 0;
    if (!EncodeSegment(cp, t.data() + i, static_cast<int>(j - i), out, bad)) {
      result.bad = i + bad;
      out.clear();
      return result;
    }
    i = j;
  }
  out += suffix;
  return result;
}

}  // namespace platform
