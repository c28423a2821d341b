// UTF-16's surrogate pairs: a character beyond the Basic Multilingual Plane
// is a high surrogate followed by a low one. A surrogate without its other
// half (the code-page and UTF-8 escapes among them) stands for itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Whether text[i] and text[i + 1] are a pair.
constexpr bool PairAt(std::u16string_view text, std::size_t i) {
  return i + 1 < text.size() && IsHighSurrogate(text[i]) && IsLowSurrogate(text[i + 1]);
}

// The character that starts at text[i]: the pair's there, otherwise the unit
// itself.
constexpr char32_t CharacterAt(std::u16string_view text, std::size_t i) {
  if (!PairAt(text, i)) return text[i];
  return 0x10000 + ((char32_t(text[i]) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
}

// The two halves of a character beyond the BMP (c >= 0x10000).
constexpr char16_t HighSurrogateOf(char32_t c) { return char16_t(0xD800 + ((c - 0x10000) >> 10)); }
constexpr char16_t LowSurrogateOf(char32_t c) { return char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)); }

// The units of `c`: itself, or its pair.
inline std::u16string UnitsOf(char32_t c) {
  if (c < 0x10000) return std::u16string(1, char16_t(c));
  return {HighSurrogateOf(c), LowSurrogateOf(c)};
}

}  // namespace platform
