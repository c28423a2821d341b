// The text rules of the hosts file, over whole texts whose lines end in CR LF.
// Every search is exact (case-sensitive) and runs over the whole text.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hosts {

// A change a rule made: `removed` characters at `at`, counted in the text as
// it was, replaced by `inserted`.
struct Splice {
  std::size_t at = 0;
  std::size_t removed = 0;
  std::u16string inserted;
  bool operator==(const Splice&) const = default;
};
// All that a rule changed, in order and never overlapping: applied to the
// text as it was, they make the text the rule returned.
using TextEdit = std::vector<Splice>;

// A splice placed instead by how many characters of the text as it was
// follow where it starts: for one who knows the text's end only.
struct EndSplice {
  std::size_t after = 0;
  std::size_t removed = 0;
  std::u16string inserted;
  bool operator==(const EndSplice&) const = default;
};
using EndEdit = std::vector<EndSplice>;

// `edit` of a text of `size` characters, placed from its end.
EndEdit FromEnd(const TextEdit& edit, std::size_t size);

// The first occurrence of `pattern` at or after `from`; npos when none.
std::size_t Find(std::u16string_view text, std::u16string_view pattern, std::size_t from = 0);

// Replaces every occurrence of `from`, left to right, without overlaps; text
// that a replacement produced is not searched again.
std::u16string ReplaceAll(std::u16string_view text, std::u16string_view from, std::u16string_view to);

// The tidy-up run once at every start: runs of blanks become TABs, a blank
// after the loopback address becomes a TAB, paired TABs are merged, and the
// loopback localhost line gets the " #" ending of the program's own entries.
// With `changed`, tells whether the text came out other than it went in.
std::u16string Tidy(std::u16string text, bool* changed = nullptr);
// The same over the file's bytes, where they stand for its text
// (platform::AnsiBytesStandForText): `bytes` less the file's last line end,
// as the text is. Every text the rules seek or make is ASCII that starts
// with a character below '@' (a blank, a TAB, the loopback address), and
// what a change leaves next to a byte is a blank, a TAB or such a text, so
// the bytes come out as the tidied text's.
std::string Tidy(std::string bytes, bool* changed = nullptr);

// The same over the file's bytes as they come, a piece at a time, keeping
// no more of them than the line they end in: its first steps never reach
// across a line end, and whether the marker is due is known only at the
// end. `out` is handed the bytes as the tidy-up leaves them, less the file's
// last line end (as the text goes without it), a piece at a time, each
// valid during the call only: without the marker where it is due
// (MarkerDue), or with it (`mark`, for bytes that an earlier scan found it
// due in).
class TidyScan {
 public:
  using Out = std::function<void(std::string_view)>;
  explicit TidyScan(Out out, bool mark = false);
  // A scan that hands nothing on, for Changed and MarkerDue alone: once it
  // has found a change, it looks only at the lines that name localhost,
  // the only ones that can still tell whether the marker is due.
  static TidyScan CheckOnly();
  void Feed(std::string_view piece);
  void Finish();

  // After Finish: whether the file's bytes, tidied, with the marker where it
  // is due and a last line end, differ from those fed.
  bool Changed() const { return changed_; }
  // Whether what `out` was handed lacks the marker that the tidy-up gives
  // the localhost lines there (MarkerPlaces).
  bool MarkerDue() const;

 private:
  void Lines(std::string& lines);
  void Hand(std::string_view bytes);
  // Feed, once a change is found, for a scan that only looks.
  void FeedLocalhostLines(std::string_view piece, std::size_t cut);

  Out out_;
  bool mark_;
  std::string line_;  // the line not ended yet
  std::string work_;
  char hold_[2] = {};
  std::size_t held_ = 0;
  bool changed_ = false, marked_ = false, unmarked_ = false;
  bool lookOnly_ = false;
};

// Where the marker (" #", kMarker) goes in a text (or bytes that stand for
// it, or its UTF-8) that the tidy-up found it due in: after every localhost
// line's address and name, in order.
inline constexpr std::string_view kMarker = " #";
std::vector<std::size_t> MarkerPlaces(std::string_view text);

// The line that blocks one host: 127.0.0.1, TAB, the name, " #".
std::u16string BlockEntry(std::u16string_view host);

// The text with the host's entry appended on a line of its own; nothing when
// the entry is there already. With `edit`, sets it to what changed.
std::optional<std::u16string> WithHostAdded(std::u16string text, std::u16string_view host, TextEdit* edit = nullptr);

// The text without any line that is exactly the host's entry; nothing when
// the entry occurs nowhere. The result always ends with CR LF. With `edit`,
// sets it to what changed.
std::optional<std::u16string> WithHostRemoved(std::u16string text, std::u16string_view host,
                                              TextEdit* edit = nullptr);

// The same two rules over the file's bytes, where they stand for its text
// (platform::AnsiBytesStandForText) and the host is ASCII, as the bytes come
// a piece at a time, none of them kept: what each rule would change, as an
// edit of the text's bytes (the file's, less its last line end, as the text
// goes without it). The file's new bytes are the text's with the edit
// applied, and a line end.
class EntryScan {
 public:
  explicit EntryScan(std::u16string_view host);
  void Feed(std::string_view piece);

  // After the last piece: how many bytes the text has; what adding the
  // host's entry changes, nothing where it is there already; what taking it
  // out changes, nothing where it occurs nowhere.
  std::size_t TextSize() const;
  std::optional<TextEdit> Added() const;
  std::optional<TextEdit> Removed() const;
  // Whether the byte before `at` (where there is one) and every byte from
  // there on is ASCII.
  bool AsciiFrom(std::size_t at) const;

 private:
  // Where an entry stands, and whether the file has a line end right after
  // it (decided once the two bytes after it have come).
  struct Hit {
    std::size_t at;
    bool lineEnd = false;
  };
  void Decide(std::string_view piece, std::size_t start);
  char ByteAt(std::size_t at, std::string_view piece, std::size_t start) const;

  std::string entry_;
  std::size_t size_ = 0;  // bytes fed
  std::string tail_;      // the last bytes fed, enough for an entry and its line end
  std::vector<Hit> hits_;
  std::size_t decided_ = 0;  // hits_[0, decided_) have their line end decided
  std::size_t lastBeyondAscii_ = std::string::npos;
};

}  // namespace hosts
