#include "ui/main/box_change.h"

#include <cstdint>
#include <cstring>

#include "text/ascii.h"
#include "text/utf16.h"
#include "text/utf8.h"

namespace ui {
namespace {

// Whether the eight bytes at b equal the eight units at t, all ASCII.
bool SameAscii8(const char* b, const char16_t* t) {
  std::uint64_t lo, hi, bytes;
  std::memcpy(&lo, t, 8);
  std::memcpy(&hi, t + 4, 8);
  if ((lo | hi) & 0xFF80FF80FF80FF80ull) return false;
  std::memcpy(&bytes, b, 8);
  if (bytes & 0x8080808080808080ull) return false;
  // Narrow the units to bytes, as they lie in memory.
  char narrow[8];
  for (int k = 0; k < 8; ++k) narrow[k] = static_cast<char>(t[k]);
  return std::memcmp(narrow, b, 8) == 0;
}

}  // namespace

BoxChange ChangeBetween(std::string_view box, std::u16string_view text) {
  const std::size_t nb = box.size(), nt = text.size();
  char bytes[4];

  // The common start.
  std::size_t b = 0, t = 0;
  for (;;) {
    while (b + 8 <= nb && t + 8 <= nt && SameAscii8(box.data() + b, text.data() + t)) {
      b += 8;
      t += 8;
    }
    if (t == nt || b == nb) break;
    std::size_t units = 0;
    const std::size_t len = platform::Utf8At(text, t, bytes, units);
    if (b + len > nb || std::memcmp(box.data() + b, bytes, len) != 0) break;
    b += len;
    t += units;
  }

  // The common end, not reaching back into the common start.
  std::size_t be = nb, te = nt;
  for (;;) {
    while (be >= b + 8 && te >= t + 8 && SameAscii8(box.data() + be - 8, text.data() + te - 8)) {
      be -= 8;
      te -= 8;
    }
    if (te == t || be == b) break;
    // The character that ends at te starts at te - 1, or at te - 2 for a pair.
    std::size_t start = te - 1;
    if (start > t && platform::PairAt(text, start - 1)) --start;
    std::size_t units = 0;
    const std::size_t len = platform::Utf8At(text, start, bytes, units);
    if (start + units != te || len > be - b || std::memcmp(box.data() + be - len, bytes, len) != 0) break;
    be -= len;
    te = start;
  }
  return BoxChange{b, be, t, te};
}

std::optional<std::vector<BoxSplice>> SplicesInBox(std::string_view box, const hosts::EndEdit& edit) {
  std::vector<BoxSplice> splices;
  if (edit.empty()) return splices;
  // Where the box ends in ASCII, its last bytes are the text's last
  // characters, one for one: as many as the first splice leaves after it.
  // Whatever stands before them keeps its form, as an ASCII character
  // follows it both before and after the change (or nothing does).
  const std::size_t tail = edit.front().after;
  if (box.size() < tail) return std::nullopt;
  const auto* end = reinterpret_cast<const unsigned char*>(box.data() + box.size());
  if (platform::ascii::AsciiBytes(end - tail, tail) != tail) return std::nullopt;
  for (const hosts::EndSplice& s : edit) {
    const std::u16string_view inserted = s.inserted;
    if (platform::ascii::AsciiUnits(inserted.data(), inserted.size()) != inserted.size()) return std::nullopt;
    const std::size_t from = box.size() - s.after;
    splices.push_back(BoxSplice{from, from + s.removed, platform::ToUtf8(inserted)});
  }
  return splices;
}

}  // namespace ui
