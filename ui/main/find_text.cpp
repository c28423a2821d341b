#include "ui/main/find_text.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace ui {
namespace {

constexpr unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

struct FoldedHash {
  std::size_t operator()(char c) const { return Fold(static_cast<unsigned char>(c)); }
};
struct FoldedEqual {
  bool operator()(char a, char b) const { return Fold(static_cast<unsigned char>(a)) == Fold(static_cast<unsigned char>(b)); }
};

template <typename It, typename... Rules>
It Search(It first, It last, It whatFirst, It whatLast, Rules... rules) {
  return std::search(first, last, std::boyer_moore_horspool_searcher(whatFirst, whatLast, rules...));
}

}  // namespace

std::optional<std::size_t> FindText(std::string_view text, std::string_view what, std::size_t from, bool down,
                                    bool matchCase) {
  if (what.empty() || what.size() > text.size()) return std::nullopt;
  from = std::min(from, text.size());
  if (down) {
    const char* end = text.data() + text.size();
    const char* hit = matchCase ? Search(text.data() + from, end, what.data(), what.data() + what.size())
                                : Search(text.data() + from, end, what.data(), what.data() + what.size(),
                                         FoldedHash(), FoldedEqual());
    if (hit == end) return std::nullopt;
    return static_cast<std::size_t>(hit - text.data());
  }
  // Up: the same search over the text and the sought text read backwards.
  using Back = std::reverse_iterator<const char*>;
  const Back first(text.data() + from), last(text.data());
  const Back whatFirst(what.data() + what.size()), whatLast(what.data());
  const Back hit = matchCase ? Search(first, last, whatFirst, whatLast)
                             : Search(first, last, whatFirst, whatLast, FoldedHash(), FoldedEqual());
  if (hit == last) return std::nullopt;
  // hit points at the last character of the match
  return static_cast<std::size_t>(hit.base() - text.data()) - what.size();
}

}  // namespace ui
