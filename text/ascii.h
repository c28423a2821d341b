// Fast runs of ASCII, which most hosts files are made of: how far a run goes,
// widening its bytes to UTF-16 and narrowing UTF-16 back to bytes, finding
// bytes and characters, sixteen at a time where the processor has the
// instructions and eight at a time where it has not.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUELBRIN_SSE2 1
#endif

namespace platform::ascii {

// How many bytes at the start of s[0..n) are ASCII.
inline std::size_t AsciiBytes(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
#ifdef QUELBRIN_SSE2
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (_mm_movemask_epi8(b) != 0) break;
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

#ifdef QUELBRIN_SSE2
// Whether all eight units are ASCII.
inline bool AsciiUnits8(__m128i u) {
  return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(u, _mm_set1_epi16(static_cast<short>(0xFF80))),
                                           _mm_setzero_si128())) == 0xFFFF;
}
#endif

// How many characters at the start of t[0..n) are ASCII.
inline std::size_t AsciiUnits(const char16_t* t, std::size_t n) {
  std::size_t i = 0;
#ifdef QUELBRIN_SSE2
  for (; i + 8 <= n; i += 8)
    if (!AsciiUnits8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)))) break;
#endif
  for (; i + 4 <= n; i += 4) {
    std::uint64_t w;
    std::memcpy(&w, t + i, 8);
    if (w & 0xFF80FF80FF80FF80ull) break;
  }
  while (i < n && t[i] < 0x80) ++i;
  return i;
}

// Where `pattern` (two bytes or more) first stands in text[from..); npos
// where nowhere. Sixteen places at a time are tried by the pattern's first
// and last byte, and only where both match is the rest compared.
inline std::size_t FindBytes(std::string_view text, std::string_view pattern, std::size_t from) {
  const std::size_t n = text.size(), m = pattern.size();
  if (m < 2 || m > n || from > n - m) return text.find(pattern, from);
  const char* t = text.data();
  std::size_t i = from;
#ifdef QUELBRIN_SSE2
  const __m128i first = _mm_set1_epi8(pattern[0]);
  const __m128i last = _mm_set1_epi8(pattern[m - 1]);
  for (; i + 16 + m - 1 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + m - 1));
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (hits != 0) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(hits));
      if (std::memcmp(t + at + 1, pattern.data() + 1, m - 2) == 0) return at;
      hits &= hits - 1;
    }
  }
#endif
  for (; i + m <= n; ++i)
    if (t[i] == pattern[0] && t[i + m - 1] == pattern[m - 1] && std::memcmp(t + i + 1, pattern.data() + 1, m - 2) == 0)
      return i;
  return std::string_view::npos;
}

// Where each of the sixteen units at t equals a, b and c: bit k of each mask
// stands for t[k].
struct Matches16 {
  std::uint32_t a, b, c;
};
inline Matches16 Match16(const char16_t* t, char16_t a, char16_t b, char16_t c) {
#ifdef QUELBRIN_SSE2
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 8));
  auto mask = [&](char16_t x) {
    const __m128i w = _mm_set1_epi16(static_cast<short>(x));
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(lo, w), _mm_cmpeq_epi16(hi, w))));
  };
  return {mask(a), mask(b), mask(c)};
#else
  Matches16 m{0, 0, 0};
  for (int k = 0; k < 16; ++k) {
    m.a |= std::uint32_t(t[k] == a) << k;
    m.b |= std::uint32_t(t[k] == b) << k;
    m.c |= std::uint32_t(t[k] == c) << k;
  }
  return m;
#endif
}

// Widens the ASCII bytes at the start of s[0..n) into dst; returns how many.
inline std::size_t Widen(const unsigned char* s, std::size_t n, char16_t* dst) {
  std::size_t i = 0;
#ifdef QUELBRIN_SSE2
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (_mm_movemask_epi8(b) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_unpackhi_epi8(b, zero));
  }
#endif
  for (; i < n && s[i] < 0x80; ++i) dst[i] = s[i];
  return i;
}

// Narrows the ASCII characters at the start of t[0..n) into dst; returns how
// many. dst may be the start of t's own memory, or anywhere before: each
// block of units is read before its bytes are written.
inline std::size_t Narrow(const char16_t* t, std::size_t n, char* dst) {
  std::size_t i = 0;
#ifdef QUELBRIN_SSE2
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + 8));
    if (!AsciiUnits8(_mm_or_si128(a, b))) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < n && t[i] < 0x80; ++i) dst[i] = static_cast<char>(t[i]);
  return i;
}

// How many characters of t[0..n) are not ASCII.
inline std::size_t CountNonAscii(const char16_t* t, std::size_t n) {
  std::size_t count = 0, i = 0;
#ifdef QUELBRIN_SSE2
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  while (i + 8 <= n) {
    // Each lane counts the units beyond ASCII that fall to it, up to 0xFFFF.
    __m128i lanes = zero;
    for (std::size_t k = 0; k < 0xFFFF && i + 8 <= n; ++k, i += 8) {
      const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
      lanes = _mm_add_epi16(lanes, _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(u, high), zero), _mm_set1_epi16(1)));
    }
    alignas(16) std::uint16_t sums[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), lanes);
    for (const std::uint16_t lane : sums) count += lane;
  }
#endif
  for (; i < n; ++i) count += t[i] >= 0x80;
  return count;
}

}  // namespace platform::ascii
