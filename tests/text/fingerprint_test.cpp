#include "text/fingerprint.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace {

std::uint64_t Of(std::string_view bytes, std::size_t piece) {
  platform::Fingerprint f;
  for (std::size_t at = 0; at < bytes.size(); at += piece) f.Feed(bytes.substr(at, piece));
  return f.Value();
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(Fingerprint, TheSameBytesGiveTheSameValueHoweverTheyComeInPieces) {
  const std::string bytes = RandomBytes(5000, 1);
  const std::uint64_t whole = Of(bytes, bytes.size());
  for (const std::size_t piece : {1, 7, 63, 64, 65, 1024, 4999})
    EXPECT_EQ(Of(bytes, piece), whole) << "pieces of " << piece;
}

TEST(Fingerprint, EveryChangeOfOneByteAndEveryLengthGiveAnotherValue) {
  // Zeros are where a weak mix would lose a change most easily.
  for (const std::string& base : {std::string(3000, '\0'), RandomBytes(3000, 2)}) {
    std::set<std::uint64_t> seen{Of(base, 100)};
    for (std::size_t at = 0; at < base.size(); ++at)
      for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
        std::string changed = base;
        changed[at] = static_cast<char>(changed[at] ^ flip);
        ASSERT_TRUE(seen.insert(Of(changed, 100)).second) << "byte " << at << " ^ " << int(flip);
      }
    for (std::size_t n = 0; n < base.size(); n += 61) ASSERT_TRUE(seen.insert(Of(base.substr(0, n), 100)).second) << n;
  }
}

TEST(Fingerprint, BytesOrLinesInAnotherOrderGiveAnotherValue) {
  const std::string bytes = "127.0.0.1\texample.com #\r\n127.0.0.1\texample.net #\r\n";
  std::string swapped = bytes;
  std::swap(swapped[20], swapped[47]);
  EXPECT_NE(Of(bytes, bytes.size()), Of(swapped, swapped.size()));
  const std::string moved = bytes.substr(26) + bytes.substr(0, 26);
  EXPECT_NE(Of(bytes, bytes.size()), Of(moved, moved.size()));
  // Lines of 32 bytes, two of them swapped, whole 64-byte stretches apart.
  std::string lines;
  for (int i = 0; i < 64; ++i) lines += "0.0.0.0 ads" + std::to_string(10000 + i) + ".example.com #\r\n";
  ASSERT_EQ(lines.size(), 64u * 32);
  for (const std::size_t apart : {64, 128, 1024}) {
    std::string other = lines;
    std::swap_ranges(other.begin() + 64, other.begin() + 96, other.begin() + 64 + static_cast<long>(apart));
    EXPECT_NE(Of(lines, 100), Of(other, 100)) << apart;
  }
}

}  // namespace
