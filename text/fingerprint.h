// A 64-bit fingerprint of bytes that may come a piece at a time: the same
// bytes give the same value however they are cut into pieces, and bytes that
// differ give, all but certainly, another value. For telling whether a file
// still holds what it held, not for defending against someone who crafts a
// file to fool it; fast enough to run beside reading a file.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace platform {
namespace fingerprint_detail {

constexpr std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 29;
  h *= 0xC2B2AE3D27D4EB4Full;
  return h ^ (h >> 32);
}

// The keys: a stripe's lanes take as many of them in a row, each stripe of a
// round starting one further on.
template <std::size_t N>
constexpr std::array<std::uint64_t, N> Keys() {
  std::array<std::uint64_t, N> keys{};
  std::uint64_t x = 0x2545F4914F6CDD1Dull;
  for (std::uint64_t& k : keys) {
    x += 0x9E3779B97F4A7C15ull;
    k = Mix(x);
  }
  return keys;
}

}  // namespace fingerprint_detail

class Fingerprint {
 public:
  void Feed(std::string_view piece) {
    const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
    std::size_t n = piece.size();
    length_ += n;
    if (held_ > 0) {
      const std::size_t take = std::min(n, kStripe - held_);
      std::memcpy(tail_ + held_, p, take);
      held_ += take;
      p += take;
      n -= take;
      if (held_ < kStripe) return;
      Stripes(tail_, 1);
      held_ = 0;
    }
    Stripes(p, n / kStripe);
    p += n / kStripe * kStripe;
    n %= kStripe;
    std::memcpy(tail_, p, n);
    held_ = n;
  }

  std::uint64_t Value() const {
    std::uint64_t h = Mix(length_ * kOdd[0]);
    for (const std::uint64_t a : acc_) h = Mix(h ^ Mix(a));
    for (std::size_t i = 0; i < held_; ++i) h = Mix(h ^ (tail_[i] + (std::uint64_t(i) << 8)));
    return h;
  }

 private:
  static constexpr std::size_t kLanes = 8;
  static constexpr std::size_t kStripe = 8 * kLanes;
  static constexpr std::size_t kStripesPerRound = 16;  // a kilobyte
  static constexpr std::uint64_t kOdd[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                                            0xFF51AFD7ED558CCDull};

  static std::uint64_t Mix(std::uint64_t h) { return fingerprint_detail::Mix(h); }

  // Each lane adds the product of its word's two halves (the word first
  // mixed with a key of its own place in the round of stripes) and its
  // neighbour's word as it is, so that no bit of the input is lost to a
  // zero half; after each round the lanes are stirred. So a word's place
  // counts: moved, it meets another key, or another state of the lanes.
  void Stripes(const unsigned char* p, std::size_t count) {
#if defined(__SSE2__) || defined(_M_X64)
    // Four pairs of lanes, in registers for the whole run.
    __m128i acc[kLanes / 2];
    for (std::size_t i = 0; i < kLanes / 2; ++i) acc[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(acc_) + i);
    for (; count > 0; --count, p += kStripe) {
      const auto* keys = reinterpret_cast<const __m128i*>(kKeys.data() + stripes_);
      for (std::size_t i = 0; i < kLanes / 2; ++i) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + i);
        const __m128i d = _mm_xor_si128(w, _mm_loadu_si128(keys + i));
        const __m128i product = _mm_mul_epu32(d, _mm_srli_epi64(d, 32));
        acc[i] = _mm_add_epi64(acc[i], _mm_add_epi64(product, _mm_shuffle_epi32(w, _MM_SHUFFLE(1, 0, 3, 2))));
      }
      if (++stripes_ == kStripesPerRound) {
        stripes_ = 0;
        for (std::size_t i = 0; i < kLanes / 2; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(acc_) + i, acc[i]);
        Stir();
        for (std::size_t i = 0; i < kLanes / 2; ++i) acc[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(acc_) + i);
      }
    }
    for (std::size_t i = 0; i < kLanes / 2; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(acc_) + i, acc[i]);
#else
    for (; count > 0; --count, p += kStripe) {
      std::uint64_t w[kLanes];
      std::memcpy(w, p, sizeof w);
      for (std::size_t i = 0; i < kLanes; ++i) {
        const std::uint64_t d = w[i] ^ kKeys[stripes_ + i];
        acc_[i] += (d & 0xFFFFFFFFu) * (d >> 32) + w[i ^ 1];
      }
      if (++stripes_ == kStripesPerRound) {
        stripes_ = 0;
        Stir();
      }
    }
#endif
  }

  void Stir() {
    for (std::uint64_t& a : acc_) a = (a ^ (a >> 47)) * kOdd[2];
  }

  static constexpr std::array<std::uint64_t, kLanes + kStripesPerRound - 1> kKeys =
      fingerprint_detail::Keys<kLanes + kStripesPerRound - 1>();
  alignas(16) std::uint64_t acc_[kLanes] = {kOdd[0], kOdd[1], kOdd[2], kOdd[3], kOdd[3], kOdd[2], kOdd[1], kOdd[0]};
  unsigned char tail_[kStripe] = {};
  std::size_t held_ = 0;
  std::size_t stripes_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace platform
