#include "store/hosts_text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "text/ascii.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace hosts {
namespace {

constexpr std::u16string_view kCrLf = u"\r\n";

}  // namespace

namespace {

// Boyer-Moore-Horspool, with the skip table keyed on each character's low
// byte; characters that share one get the shortest of their skips. Bytes
// are sought sixteen places at a time instead.
template <typename C>
std::size_t FindIn(std::basic_string_view<C> text, std::basic_string_view<C> pattern, std::size_t from) {
  if constexpr (std::is_same_v<C, char>) return platform::ascii::FindBytes(text, pattern, from);
  const std::size_t n = text.size();
  const std::size_t m = pattern.size();
  if (m == 0) return from <= n ? from : std::basic_string_view<C>::npos;
  if (m > n || from > n - m) return std::basic_string_view<C>::npos;
  std::size_t skip[256];
  std::fill(std::begin(skip), std::end(skip), m);
  for (std::size_t k = 0; k + 1 < m; ++k) skip[static_cast<std::size_t>(pattern[k]) & 0xFF] = m - 1 - k;
  const C last = pattern[m - 1];
  const C* t = text.data();
  for (std::size_t i = from; i <= n - m;) {
    const C c = t[i + m - 1];
    if (c == last && std::memcmp(t + i, pattern.data(), (m - 1) * sizeof(C)) == 0) return i;
    i += skip[static_cast<std::size_t>(c) & 0xFF];
  }
  return std::basic_string_view<C>::npos;
}

}  // namespace

std::size_t Find(std::u16string_view text, std::u16string_view pattern, std::size_t from) {
  return FindIn(text, pattern, from);
}

namespace {

template <typename C>
std::basic_string<C> ReplaceAllIn(std::basic_string_view<C> text, std::basic_string_view<C> from,
                                  std::basic_string_view<C> to) {
  if (from.empty()) return std::basic_string<C>(text);
  std::basic_string<C> out;
  out.reserve(text.size() + 256);
  std::size_t pos = 0;
  for (std::size_t hit; (hit = FindIn(text, from, pos)) != std::basic_string_view<C>::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  out.append(text, pos);
  return out;
}

}  // namespace

std::u16string ReplaceAll(std::u16string_view text, std::u16string_view from, std::u16string_view to) {
  return ReplaceAllIn(text, from, to);
}

namespace {

// The few texts of the rules, as characters or as the bytes that stand for
// them.
template <typename C>
struct Words;
template <>
struct Words<char16_t> {
  static constexpr std::u16string_view loopback = u"127.0.0.1", localhost = u"127.0.0.1\tlocalhost",
                                       marked = u"127.0.0.1\tlocalhost #";
};
template <>
struct Words<char> {
  static constexpr std::string_view loopback = "127.0.0.1", localhost = "127.0.0.1\tlocalhost",
                                    marked = "127.0.0.1\tlocalhost #";
};

template <typename C>
bool IsBlankOrTab(C c) {
  return c == C(' ') || c == C('\t');
}

// Where each of the sixteen characters (or bytes) at t is a blank, a TAB and
// a '1': bit k of each mask stands for t[k].
inline platform::ascii::Matches16 Match16(const char16_t* t) { return platform::ascii::Match16(t, u' ', u'\t', u'1'); }
inline platform::ascii::Matches16 Match16(const char* t) {
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  auto mask = [&](char x) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(x))));
  };
  return {mask(' '), mask('\t'), mask('1')};
#else
  platform::ascii::Matches16 m{0, 0, 0};
  for (int k = 0; k < 16; ++k) {
    m.a |= std::uint32_t(t[k] == ' ') << k;
    m.b |= std::uint32_t(t[k] == '\t') << k;
    m.c |= std::uint32_t(t[k] == '1') << k;
  }
  return m;
#endif
}

// Where the first run of blanks and TABs at or after i starts that the
// tidy-up may change: a run of two or more, or a blank after a '1' (which
// may end the loopback address). One blank or one TAB alone stays as it is.
// Sixteen characters at a time, each as a bit.
template <typename C>
std::size_t NextRunToLookAt(const C* t, std::size_t i, std::size_t n) {
  std::uint32_t before = i > 0 && IsBlankOrTab(t[i - 1]);  // of the character before: blank or TAB
  std::uint32_t one = i > 0 && t[i - 1] == C('1');          // and '1'
  for (; i + 16 <= n; i += 16) {
    const platform::ascii::Matches16 m = Match16(t + i);
    const std::uint32_t space = m.a | m.b;
    const std::uint32_t paired = space & (space << 1 | before);
    const std::uint32_t hits = paired | (m.a & (m.c << 1 | one));
    if (hits != 0) {
      const int k = std::countr_zero(hits);
      return i + static_cast<std::size_t>(k) - (paired >> k & 1);  // a pair's run starts before it
    }
    before = space >> 15 & 1;
    one = m.c >> 15 & 1;
  }
  for (; i < n; ++i) {
    const bool space = IsBlankOrTab(t[i]);
    if (space && before) return i - 1;
    if (t[i] == C(' ') && one) return i;
    before = space;
    one = t[i] == C('1');
  }
  return n;
}

}  // namespace

// The steps of the tidy-up, each a replacement over the whole text, are:
//   1. five blanks -> TAB          2. four blanks -> TAB
//   3. "127.0.0.1 " -> "127.0.0.1" TAB
//   4. two TABs -> one TAB (one pass: a run of k TABs leaves (k + 1) / 2)
//   5. "127.0.0.1" TAB "localhost" -> the same with " #", unless some line
//      already has that marked form.
// Steps 1 to 4 are done here in one pass, in place, since they never lengthen
// the text: a maximal run of n blanks becomes n / 5 TABs followed by a TAB
// when n % 5 is 4, otherwise by n % 5 blanks, the first of which turns into a
// TAB when the run has fewer than five blanks and follows "127.0.0.1"; TABs,
// old and new, are counted as they come and merged pairwise when the run of
// TABs ends. Most runs of blanks and TABs come out as they went in (a blank
// between two words, one TAB): those are only looked at, and the text is
// moved up only where a run before has come out shorter.
namespace {

// Steps 1 to 4 over t[0, n), in place: returns how long the tidied text
// is, and sets `loopbackTab` where a blank after the loopback address became
// a TAB (the one change that keeps the length). None of them reaches across
// a line end, so that lines may be tidied apart, as they come.
template <typename C>
std::size_t TidyRuns(C* t, std::size_t n, bool& loopbackTab) {
  using View = std::basic_string_view<C>;
  constexpr View kLoopback = Words<C>::loopback;
  // The tidied text is t[0, o) followed by t[keep, i), which the tidy-up
  // leaves as it is; o never passes keep.
  std::size_t o = 0;
  std::size_t keep = 0;
  // Whether the tidied text so far ends in the loopback address.
  auto afterLoopback = [&](std::size_t i) {
    constexpr std::size_t m = kLoopback.size();
    const std::size_t kept = i - keep;
    if (kept >= m) return t[i - 1] == C('1') && View(t + i - m, m) == kLoopback;
    if (o + kept < m) return false;
    return View(t + o - (m - kept), m - kept) == kLoopback.substr(0, m - kept) &&
           View(t + keep, kept) == kLoopback.substr(m - kept);
  };
  for (std::size_t i = 0;;) {
    i = NextRunToLookAt(t, i, n);
    if (i == n) break;
    std::size_t k = i;  // the run of blanks and TABs is [i, k)
    while (k < n && IsBlankOrTab(t[k])) ++k;
    // One TAB, or up to three blanks not after the loopback address: as it is.
    const bool oneTab = k == i + 1 && t[i] == C('\t');
    const bool fewBlanks = k - i < 4 && View(t + i, k - i).find(C('\t')) == View::npos;
    if (oneTab || (fewBlanks && !afterLoopback(i))) {
      i = k;
      continue;
    }
    if (o != keep) std::memmove(t + o, t + keep, (i - keep) * sizeof(C));
    o += i - keep;
    std::size_t tabs = 0;
    auto flushTabs = [&] {
      for (std::size_t m = (tabs + 1) / 2; m > 0; --m) t[o++] = C('\t');
      tabs = 0;
    };
    for (std::size_t p = i; p < k;) {
      if (t[p] == C('\t')) {
        ++tabs;
        ++p;
        continue;
      }
      std::size_t q = p;
      while (q < k && t[q] == C(' ')) ++q;
      const std::size_t run = q - p;
      std::size_t blanks = run % 5;
      tabs += run / 5;
      if (blanks == 4) {
        ++tabs;
        blanks = 0;
      } else if (blanks > 0 && run < 5 && tabs == 0 && o >= kLoopback.size() &&
                 View(t + o - kLoopback.size(), kLoopback.size()) == kLoopback) {
        // What precedes the run is the tidied text's end: the input before it
        // may already have been overwritten.
        ++tabs;
        --blanks;
        loopbackTab = true;
      }
      p = q;
      if (blanks > 0) {
        if (tabs) flushTabs();
        for (; blanks > 0; --blanks) t[o++] = C(' ');
      }
    }
    if (tabs) flushTabs();
    keep = i = k;
  }
  if (o != keep) std::memmove(t + o, t + keep, (n - keep) * sizeof(C));
  return o + (n - keep);
}

// Step 5's search: one search finds both forms of the localhost line. Sets
// `marked` where the text has the marked form, `unmarked` where it has the
// other; the marker goes on every unmarked one where no line has it.
template <typename C>
void LookForLocalhost(std::basic_string_view<C> text, bool& marked, bool& unmarked) {
  using View = std::basic_string_view<C>;
  constexpr View kLocalhost = Words<C>::localhost;
  for (std::size_t hit = FindIn<C>(text, kLocalhost, 0); hit != View::npos;
       hit = FindIn<C>(text, kLocalhost, hit + kLocalhost.size())) {
    if (text.substr(hit + kLocalhost.size(), 2) == Words<C>::marked.substr(kLocalhost.size()))
      marked = true;
    else
      unmarked = true;
  }
}

template <typename C>
std::basic_string<C> TidyIn(std::basic_string<C> text, bool* changed) {
  bool loopbackTab = false;
  const std::size_t n = text.size();
  text.resize(TidyRuns(text.data(), n, loopbackTab));
  if (changed) *changed = text.size() != n || loopbackTab;
  bool marked = false, unmarked = false;
  LookForLocalhost<C>(text, marked, unmarked);
  if (unmarked && !marked) {
    text = ReplaceAllIn<C>(text, Words<C>::localhost, Words<C>::marked);
    if (changed) *changed = true;
  }
  return text;
}

}  // namespace

std::u16string Tidy(std::u16string text, bool* changed) { return TidyIn(std::move(text), changed); }

std::string Tidy(std::string bytes, bool* changed) { return TidyIn(std::move(bytes), changed); }

TidyScan::TidyScan(Out out, bool mark) : out_(std::move(out)), mark_(mark) {}

TidyScan TidyScan::CheckOnly() {
  TidyScan scan([](std::string_view) {});
  scan.lookOnly_ = true;
  return scan;
}

namespace {

// Where a line that goes on past the piece may be tidied up to, as if it
// ended there: a place with no blank or TAB within kReach bytes either side,
// which no step of the tidy-up reaches across (a run of blanks and TABs and
// the address before it, a localhost line with its TAB and its marker);
// npos where the piece ends otherwise.
std::size_t LongLineCut(std::string_view piece) {
  constexpr std::size_t kReach = 32;
  if (piece.size() < 2 * kReach) return std::string_view::npos;
  const std::string_view near = piece.substr(piece.size() - 2 * kReach);
  return near.find_first_of(" \t") == std::string_view::npos ? piece.size() - kReach : std::string_view::npos;
}

}  // namespace

void TidyScan::Feed(std::string_view piece) {
  // Sought forwards first, which the C library does many bytes at a time: a
  // piece without a line end is not looked through a byte at a time.
  const std::size_t cut = piece.find('\n') == std::string_view::npos ? std::string_view::npos : piece.rfind('\n');
  if (cut == std::string_view::npos) {
    // A line longer than the pieces (a file of bytes without line ends) is
    // tidied a piece at a time, not gathered whole.
    const std::size_t at = LongLineCut(piece);
    if (at == std::string_view::npos) {
      line_.append(piece);
      return;
    }
    work_.assign(line_);
    work_.append(piece.substr(0, at));
    line_.assign(piece.substr(at));
    Lines(work_);
    return;
  }
  if (lookOnly_ && changed_) return FeedLocalhostLines(piece, cut);
  work_.assign(line_);
  work_.append(piece.substr(0, cut + 1));
  line_.assign(piece.substr(cut + 1));
  Lines(work_);
}

void TidyScan::FeedLocalhostLines(std::string_view piece, std::size_t cut) {
  // The tidy-up changes only the blanks and TABs of a line, each line by
  // itself: a line that does not name localhost comes out without it.
  constexpr std::string_view kName = "localhost";
  const auto names = [&](std::string_view text) { return platform::ascii::FindBytes(text, kName, 0) != std::string_view::npos; };
  const std::size_t first = piece.find('\n') + 1;  // the line that began in what came before ends here
  work_.assign(line_);
  work_.append(piece.substr(0, first));
  if (names(work_)) Lines(work_);
  const std::string_view rest = piece.substr(0, cut + 1);
  for (std::size_t hit = platform::ascii::FindBytes(rest, kName, first); hit != std::string_view::npos;) {
    const std::size_t start = rest.rfind('\n', hit) + 1, end = rest.find('\n', hit) + 1;
    work_.assign(rest.substr(start, end - start));
    Lines(work_);
    hit = platform::ascii::FindBytes(rest, kName, end);
  }
  line_.assign(piece.substr(cut + 1));
}

void TidyScan::Finish() {
  if (!line_.empty()) Lines(line_);
  line_.clear();
  const bool lineEnd = held_ == 2 && std::string_view(hold_, 2) == "\r\n";
  if (!lineEnd && held_ > 0) out_(std::string_view(hold_, held_));
  held_ = 0;
  changed_ = changed_ || !lineEnd || MarkerDue();
}

bool TidyScan::MarkerDue() const { return !mark_ && unmarked_ && !marked_; }

void TidyScan::Lines(std::string& lines) {
  bool loopbackTab = false;
  const std::size_t n = TidyRuns(lines.data(), lines.size(), loopbackTab);
  changed_ = changed_ || n != lines.size() || loopbackTab;
  const std::string_view tidied(lines.data(), n);
  bool marked = false, unmarked = false;
  LookForLocalhost<char>(tidied, marked, unmarked);
  marked_ = marked_ || marked;
  unmarked_ = unmarked_ || unmarked;
  if (mark_ && unmarked)
    Hand(ReplaceAllIn<char>(tidied, Words<char>::localhost, Words<char>::marked));
  else
    Hand(tidied);
}

void TidyScan::Hand(std::string_view bytes) {
  // The last two bytes wait for what follows: the file's last line end is
  // not its text's.
  if (held_ + bytes.size() <= 2) {
    for (const char b : bytes) hold_[held_++] = b;
    return;
  }
  if (bytes.size() >= 2) {
    if (held_ > 0) out_(std::string_view(hold_, held_));
    if (bytes.size() > 2) out_(bytes.substr(0, bytes.size() - 2));
    hold_[0] = bytes[bytes.size() - 2];
    hold_[1] = bytes[bytes.size() - 1];
  } else {  // one byte, after two held
    out_(std::string_view(hold_, 1));
    hold_[0] = hold_[1];
    hold_[1] = bytes[0];
  }
  held_ = 2;
}

std::vector<std::size_t> MarkerPlaces(std::string_view text) {
  std::vector<std::size_t> places;
  constexpr std::string_view kLocalhost = Words<char>::localhost;
  for (std::size_t hit = FindIn<char>(text, kLocalhost, 0); hit != std::string_view::npos;
       hit = FindIn<char>(text, kLocalhost, hit + kLocalhost.size()))
    places.push_back(hit + kLocalhost.size());
  return places;
}


EndEdit FromEnd(const TextEdit& edit, std::size_t size) {
  EndEdit placed;
  for (const Splice& s : edit) placed.push_back(EndSplice{size - s.at, s.removed, s.inserted});
  return placed;
}

std::u16string BlockEntry(std::u16string_view host) {
  std::u16string e(Words<char16_t>::loopback);
  e += u'\t';
  e += host;
  e += u" #";
  return e;
}

namespace {

// The rules, over the text or over bytes that stand for it.
template <typename C>
std::basic_string<C> EntryOf(std::u16string_view host) {
  const std::u16string entry = BlockEntry(host);
  return std::basic_string<C>(entry.begin(), entry.end());  // for bytes, ASCII only
}

template <typename C>
bool EndsWithLineEnd(const std::basic_string<C>& text) {
  return text.size() >= 2 && text[text.size() - 2] == C('\r') && text[text.size() - 1] == C('\n');
}

template <typename C>
std::optional<std::basic_string<C>> Added(std::basic_string<C> text, std::u16string_view host, TextEdit* edit) {
  using View = std::basic_string_view<C>;
  const std::basic_string<C> entry = EntryOf<C>(host);
  if (FindIn<C>(text, entry, 0) != View::npos) return std::nullopt;
  const std::size_t size = text.size();
  if (!EndsWithLineEnd(text)) text += {C('\r'), C('\n')};
  text += entry;
  if (edit) *edit = {Splice{size, 0, std::u16string(text.begin() + static_cast<std::ptrdiff_t>(size), text.end())}};
  return text;
}

template <typename C>
std::optional<std::basic_string<C>> Removed(std::basic_string<C> text, std::u16string_view host, TextEdit* edit) {
  using View = std::basic_string_view<C>;
  const std::basic_string<C> entry = EntryOf<C>(host);
  std::size_t hit = FindIn<C>(text, entry, 0);
  if (hit == View::npos) return std::nullopt;
  const std::size_t size = text.size();
  const bool appended = !EndsWithLineEnd(text);
  if (appended) text += {C('\r'), C('\n')};
  if (edit) edit->clear();
  // One pass, in place, left to right: every occurrence of the entry that a
  // line end follows is taken out with that line end.
  const std::size_t n = text.size();
  C* t = text.data();
  std::size_t kept = 0;
  std::size_t read = 0;
  while (hit != View::npos) {
    const std::size_t end = hit + entry.size();
    if (end + 2 > n || t[end] != C('\r') || t[end + 1] != C('\n')) {
      hit = FindIn<C>(text, entry, hit + 1);
      continue;
    }
    std::memmove(t + kept, t + read, (hit - read) * sizeof(C));
    kept += hit - read;
    read = end + 2;
    if (edit) edit->push_back(Splice{hit, std::min(read, size) - hit, {}});
    hit = FindIn<C>(text, entry, read);
  }
  std::memmove(t + kept, t + read, (n - read) * sizeof(C));
  text.resize(kept + n - read);
  // The line end appended stays unless the last line taken out used it.
  if (edit && appended && read != n) edit->push_back(Splice{size, 0, std::u16string(kCrLf)});
  return text;
}

}  // namespace

std::optional<std::u16string> WithHostAdded(std::u16string text, std::u16string_view host, TextEdit* edit) {
  return Added(std::move(text), host, edit);
}

std::optional<std::u16string> WithHostRemoved(std::u16string text, std::u16string_view host, TextEdit* edit) {
  return Removed(std::move(text), host, edit);
}

}  // namespace hosts
