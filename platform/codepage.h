// Conversion between the system's ANSI code page and Unicode.
//
// Windows uses the code page of its installation (GetACP); a system without
// one (Linux) uses code page 936 as Windows defines it.
//
// Decoding never loses a byte: a byte that is not valid in the code page
// becomes one of the lone surrogates U+DC80..U+DCFF, and encoding turns such a
// surrogate back into that byte. Encoding never guesses: a character the code
// page cannot represent stops it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The code page the conversions below use.
unsigned AnsiCodePage();

std::u16string AnsiToUnicode(std::string_view bytes);

struct AnsiText {
  static constexpr std::size_t npos = std::u16string::npos;
  std::string bytes;
  std::size_t bad = npos;  // index of the first character that has no form in the code page
  bool ok() const { return bad == npos; }
};

// The text in the code page, followed by `suffix` (ASCII), in one buffer.
AnsiText UnicodeToAnsi(std::u16string_view text, std::string_view suffix = {});

// The escape form of a byte that is not valid in the code page.
constexpr char16_t EscapeOf(unsigned char byte) { return char16_t(0xDC00 + byte); }
constexpr bool IsEscape(char16_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

}  // namespace platform
