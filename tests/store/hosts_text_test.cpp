#include "store/hosts_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "text/codepage.h"

namespace {

struct Case {
  const char* name;
  std::u16string before;
  std::u16string after;
};

std::string Name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Runs of blanks between other characters.
std::u16string Blanks(int n) { return u"x" + std::u16string(static_cast<std::size_t>(n), u' ') + u"y"; }
std::u16string Tabbed(const std::u16string& middle) { return u"x" + middle + u"y"; }

class TidyBlankRun : public ::testing::TestWithParam<std::pair<int, std::u16string>> {};

TEST_P(TidyBlankRun, Becomes) {
  EXPECT_EQ(hosts::Tidy(Blanks(GetParam().first)), Tabbed(GetParam().second)) << GetParam().first << " blanks";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TidyBlankRun,
    ::testing::Values(std::pair{1, std::u16string(u" ")}, std::pair{2, std::u16string(u"  ")},
                      std::pair{3, std::u16string(u"   ")}, std::pair{4, std::u16string(u"\t")},
                      std::pair{5, std::u16string(u"\t")}, std::pair{6, std::u16string(u"\t ")},
                      std::pair{7, std::u16string(u"\t  ")}, std::pair{8, std::u16string(u"\t   ")},
                      std::pair{9, std::u16string(u"\t")}, std::pair{10, std::u16string(u"\t")},
                      std::pair{11, std::u16string(u"\t ")}, std::pair{12, std::u16string(u"\t  ")},
                      std::pair{13, std::u16string(u"\t   ")}, std::pair{14, std::u16string(u"\t\t")},
                      std::pair{15, std::u16string(u"\t\t")}),
    [](const auto& info) { return std::to_string(info.param.first) + "_blanks"; });

class TidyCase : public ::testing::TestWithParam<Case> {};

TEST_P(TidyCase, Becomes) { EXPECT_EQ(hosts::Tidy(GetParam().before), GetParam().after); }

INSTANTIATE_TEST_SUITE_P(
    Cases, TidyCase,
    ::testing::Values(
        Case{"empty", u"", u""},
        Case{"one_blank_localhost", u"127.0.0.1 localhost", u"127.0.0.1\tlocalhost #"},
        Case{"two_tabs_localhost", u"127.0.0.1\t\tlocalhost", u"127.0.0.1\tlocalhost #"},
        Case{"blank_tab_localhost", u"127.0.0.1 \tlocalhost", u"127.0.0.1\tlocalhost #"},
        Case{"two_blanks_keep_no_marker", u"127.0.0.1  localhost", u"127.0.0.1\t localhost"},
        Case{"three_and_four_tabs_become_two", u"a\t\t\tb\t\t\t\tc", u"a\t\tb\t\tc"},
        Case{"five_and_six_tabs_become_three", u"a\t\t\t\t\tb\t\t\t\t\t\tc", u"a\t\t\tb\t\t\tc"},
        Case{"marked_line_is_kept", u"127.0.0.1\tlocalhost #\r\n", u"127.0.0.1\tlocalhost #\r\n"},
        Case{"one_marked_line_stops_all_markers", u"127.0.0.1\tlocalhost\r\n127.0.0.1\tlocalhost #",
             u"127.0.0.1\tlocalhost\r\n127.0.0.1\tlocalhost #"},
        Case{"every_unmarked_line_is_marked", u"127.0.0.1 localhost\r\n127.0.0.1\tlocalhost",
             u"127.0.0.1\tlocalhost #\r\n127.0.0.1\tlocalhost #"},
        Case{"marker_is_text_not_name", u"127.0.0.1 localhost.localdomain",
             u"127.0.0.1\tlocalhost #.localdomain"},
        Case{"comment_blanks_change_too", u"#  Copyright     (c)    here", u"#  Copyright\t(c)\there"},
        Case{"case_counts", u"127.0.0.1 LocalHost", u"127.0.0.1\tLocalHost"},
        Case{"other_addresses_keep_one_blank", u"0.0.0.0 ads.example\r\n::1 localhost",
             u"0.0.0.0 ads.example\r\n::1 localhost"}),
    Name);

TEST(Tidy, ItsOwnOutputIsAFixedPointForTheLocalhostLine) {
  const std::u16string once = hosts::Tidy(u"127.0.0.1 localhost\r\n# a     b\r\n127.0.0.1    x.example");
  EXPECT_EQ(hosts::Tidy(once), once);
}

// The tidy-up as its rules read: one replacement over the whole text after
// the other, with the plainest search there is.
std::u16string Replaced(const std::u16string& text, const std::u16string& from, const std::u16string& to) {
  std::u16string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::u16string::npos; pos = hit + from.size())
    out += text.substr(pos, hit - pos) + to;
  return out + text.substr(pos);
}

std::u16string TidyByTheRules(const std::u16string& text) {
  std::u16string t = Replaced(text, u"     ", u"\t");
  t = Replaced(t, u"    ", u"\t");
  t = Replaced(t, u"127.0.0.1 ", u"127.0.0.1\t");
  t = Replaced(t, u"\t\t", u"\t");
  if (t.find(u"127.0.0.1\tlocalhost #") == std::u16string::npos)
    t = Replaced(t, u"127.0.0.1\tlocalhost", u"127.0.0.1\tlocalhost #");
  return t;
}

TEST(Tidy, AgreesWithTheRulesAppliedOneAfterAnotherAndSaysWhetherItChangedAnything) {
  const std::u16string pieces[] = {u" ", u" ", u" ", u"\t", u"127.0.0.1", u"localhost", u" #", u"x", u"\r\n",
                                   u"0.0.0.0", u"1", u"#", u"中"};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::u16string text;
    for (int k = static_cast<int>(rng() % 30); k > 0; --k) text += pieces[rng() % std::size(pieces)];
    bool changed = false;
    const std::u16string tidied = hosts::Tidy(text, &changed);
    ASSERT_EQ(tidied, TidyByTheRules(text)) << "round " << round;
    ASSERT_EQ(changed, tidied != text) << "round " << round;
  }
}

// On the file's bytes, where they stand for its text: whatever the bytes
// (pairs, lead bytes without theirs, bytes that are not valid at all, next
// to every text the rules look at), they come out as the tidied text's.
TEST(Tidy, OnTheBytesAgreesWithTheTidyUpOfTheirText) {
  ASSERT_TRUE(platform::AnsiBytesStandForText());
  const std::string pieces[] = {" ",   " ",    "\t",        "127.0.0.1", "localhost", " #",  "x",        "\r\n",
                                "1",   "\xD6\xD0", "\x81",   "\xFF",      "\x81 ",     "\xD6" "1", "\x80", "@",
                                "\xB9\xE3\xB8\xE6    "};
  std::mt19937 rng(13);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    for (int k = static_cast<int>(rng() % 30); k > 0; --k) bytes += pieces[rng() % std::size(pieces)];
    bool textChanged = false, bytesChanged = false;
    const std::u16string text = hosts::Tidy(platform::AnsiToUnicode(bytes), &textChanged);
    const std::string tidied = hosts::Tidy(bytes, &bytesChanged);
    ASSERT_EQ(tidied, platform::UnicodeToAnsi(text).bytes) << "round " << round;
    ASSERT_EQ(bytesChanged, textChanged) << "round " << round;
    ASSERT_EQ(bytesChanged, tidied != bytes) << "round " << round;
  }
}

// As the bytes come, cut anywhere: what the scan hands on, with the marker
// put where it says, is the whole file's tidy-up, less its last line end;
// it says that something changed where the file's new bytes differ, and a
// scan told to put the marker in makes the same bytes. A scan that only
// looks says the same of changes and of the marker. Lines longer than the
// pieces, with long stretches of neither blank nor TAB, too.
TEST(Tidy, AsTheBytesComeAgreesWithTheTidyUpOfTheWholeFile) {
  const std::string pieces[] = {" ",  " ",         "\t", "127.0.0.1", "localhost", " #", "x", "\r\n", "\r\n", "\n",
                                "1",  "\xD6\xD0", "\x81", "@",        "127.0.0.1\tlocalhost", std::string(40, 'x'),
                                std::string(24, '\xFF')};
  std::mt19937 rng(17);
  const auto feed = [&rng](hosts::TidyScan& s, const std::string& file, std::size_t most = 12) {
    for (std::size_t at = 0; at < file.size();) {
      const std::size_t n = std::min<std::size_t>(file.size() - at, rng() % most);
      s.Feed(std::string_view(file).substr(at, n));
      at += n;
    }
    s.Finish();
  };
  const auto scan = [&feed](const std::string& file, bool mark, bool* changed, bool* due, std::size_t most = 12) {
    std::string out;
    hosts::TidyScan s([&out](std::string_view piece) { out += piece; }, mark);
    feed(s, file, most);
    if (changed) *changed = s.Changed();
    if (due) *due = s.MarkerDue();
    return out;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string file;
    for (int k = static_cast<int>(rng() % 30); k > 0; --k) file += pieces[rng() % std::size(pieces)];
    const bool lineEnd = file.size() >= 2 && file.compare(file.size() - 2, 2, "\r\n") == 0;
    const std::string tidied = hosts::Tidy(file.substr(0, file.size() - (lineEnd ? 2 : 0))) + "\r\n";

    bool changed = false, due = false;
    std::string shown = scan(file, false, &changed, &due);
    if (due) {
      const std::vector<std::size_t> places = hosts::MarkerPlaces(shown);
      for (auto at = places.rbegin(); at != places.rend(); ++at) shown.insert(*at, hosts::kMarker);
    }
    ASSERT_EQ(shown + "\r\n", tidied) << "round " << round;
    ASSERT_EQ(changed, tidied != file) << "round " << round;
    ASSERT_EQ(scan(file, due, nullptr, nullptr) + "\r\n", tidied) << "round " << round;
    for (const std::size_t most : {12, 200}) {  // lines that end in the piece they begin in, too
      ASSERT_EQ(scan(file, due, nullptr, nullptr, most) + "\r\n", tidied) << "round " << round;
      hosts::TidyScan look = hosts::TidyScan::CheckOnly();
      feed(look, file, most);
      ASSERT_EQ(look.Changed(), changed) << "round " << round;
      ASSERT_EQ(look.MarkerDue(), due) << "round " << round;
    }
  }
}

TEST(Find, FindsEveryOccurrenceThePlainSearchFinds) {
  const std::u16string text = u"aab\u0161a\u0261ab\u0161aabaab";  // characters that share a low byte
  for (const std::u16string pattern : {u"ab", u"\u0161a", u"a\u0261a", u"aab", u"b", u"baab", u"zz", u""}) {
    for (std::size_t from = 0; from <= text.size(); ++from)
      ASSERT_EQ(hosts::Find(text, pattern, from), text.find(pattern, from)) << from;
  }
}

TEST(ReplaceAll, ScansLeftToRightWithoutRescanningItsOutput) {
  EXPECT_EQ(hosts::ReplaceAll(u"aaaaa", u"aa", u"a"), u"aaa");
  EXPECT_EQ(hosts::ReplaceAll(u"abab", u"ab", u"abab"), u"abababab");
  EXPECT_EQ(hosts::ReplaceAll(u"x", u"", u"y"), u"x");
}

struct EntryCase {
  const char* name;
  std::u16string text;
  std::u16string host;
  std::optional<std::u16string> added;
  std::optional<std::u16string> removed;
};

class BlockEntryCase : public ::testing::TestWithParam<EntryCase> {};

// The text that an edit makes of `text`, its splices applied from the last.
std::u16string Applied(std::u16string text, const hosts::TextEdit& edit) {
  for (auto s = edit.rbegin(); s != edit.rend(); ++s) text.replace(s->at, s->removed, s->inserted);
  return text;
}

TEST_P(BlockEntryCase, AddAndRemove) {
  const EntryCase& c = GetParam();
  EXPECT_EQ(hosts::WithHostAdded(c.text, c.host), c.added);
  EXPECT_EQ(hosts::WithHostRemoved(c.text, c.host), c.removed);
  hosts::TextEdit added, removed;
  if (c.added) { EXPECT_EQ(Applied(c.text, (hosts::WithHostAdded(c.text, c.host, &added), added)), *c.added); }
  if (c.removed) { EXPECT_EQ(Applied(c.text, (hosts::WithHostRemoved(c.text, c.host, &removed), removed)), *c.removed); }
}

// Removing as the rule reads: does the entry occur; then every line that is
// exactly the entry taken out, left to right, with the plainest search.
std::optional<std::u16string> RemovedByTheRule(std::u16string text, const std::u16string& host) {
  const std::u16string entry = u"127.0.0.1\t" + host + u" #";
  if (text.find(entry) == std::u16string::npos) return std::nullopt;
  if (text.size() < 2 || text.substr(text.size() - 2) != u"\r\n") text += u"\r\n";
  std::u16string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(entry + u"\r\n", pos)) != std::u16string::npos; pos = hit + entry.size() + 2)
    out += text.substr(pos, hit - pos);
  return out + text.substr(pos);
}

TEST(BlockEntry, RemovingAgreesWithTheRuleAndItsEditMakesItsResult) {
  const std::u16string pieces[] = {u"127.0.0.1\ta #", u"127.0.0.1\ta #", u"\r\n", u"\r", u"\n", u"x", u"127.0.0.1\t",
                                   u"a #", u"中", u"127.0.0.1 a #"};
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::u16string text;
    for (int k = static_cast<int>(rng() % 12); k > 0; --k) text += pieces[rng() % std::size(pieces)];
    hosts::TextEdit edit;
    const std::optional<std::u16string> removed = hosts::WithHostRemoved(text, u"a", &edit);
    ASSERT_EQ(removed, RemovedByTheRule(text, u"a")) << "round " << round;
    if (removed) { ASSERT_EQ(Applied(text, edit), *removed) << "round " << round; }
  }
}

// The rules over bytes that come a piece at a time agree with the rules over
// the text that the bytes stand for (here each byte a character of its
// own), however the bytes are cut, and their edits make the rules' results;
// also for a host whose entries can overlap.
TEST(EntryScan, AgreesWithTheRulesOnTheTextHoweverThePiecesAreCut) {
  for (const std::u16string host : {u"a", u"a #127.0.0.1\ta"}) {
  const std::string pieces[] = {"127.0.0.1\ta #", "127.0.0.1\ta #", "\r\n", "\r\n", "\r", "\n", "x", "\xD6\xD0",
                                "127.0.0.1\t", "a #", "#127.0.0.1\ta #", "127.0.0.1 a #"};
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    for (int k = static_cast<int>(rng() % 12); k > 0; --k) bytes += pieces[rng() % std::size(pieces)];
    // The file's bytes, and the text they stand for: less the last line end.
    const bool lineEnd = bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n";
    std::u16string text;
    for (const char c : bytes.substr(0, bytes.size() - (lineEnd ? 2 : 0))) text += static_cast<char16_t>(static_cast<unsigned char>(c));
    hosts::EntryScan scan(host);
    const std::size_t cut = 1 + rng() % 20;
    for (std::size_t at = 0; at < bytes.size(); at += cut) scan.Feed(std::string_view(bytes).substr(at, cut));
    ASSERT_EQ(scan.TextSize(), text.size()) << "round " << round;
    for (const bool add : {true, false}) {
      hosts::TextEdit ruled;
      const std::optional<std::u16string> result =
          add ? hosts::WithHostAdded(text, host, &ruled) : hosts::WithHostRemoved(text, host, &ruled);
      const std::optional<hosts::TextEdit> edit = add ? scan.Added() : scan.Removed();
      ASSERT_EQ(edit.has_value(), result.has_value()) << "round " << round;
      if (edit) { ASSERT_EQ(Applied(text, *edit), *result) << "round " << round; }
    }
  }
  }
}

TEST(EntryScan, TellsWhereTheBytesAreASCIIToTheEnd) {
  hosts::EntryScan scan(u"a");
  scan.Feed("x\xD6\xD0y");
  scan.Feed("zz\r\n");
  EXPECT_FALSE(scan.AsciiFrom(0));
  EXPECT_FALSE(scan.AsciiFrom(3));  // the byte before is not
  EXPECT_TRUE(scan.AsciiFrom(4));
  EXPECT_TRUE(scan.AsciiFrom(6));
  hosts::EntryScan ascii(u"a");
  ascii.Feed("xy\r\n");
  EXPECT_TRUE(ascii.AsciiFrom(0));
}

constexpr std::nullopt_t kNothing = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Entries, BlockEntryCase,
    ::testing::Values(
        EntryCase{"empty_text", u"", u"a.com", u"\r\n127.0.0.1\ta.com #", kNothing},
        EntryCase{"present", u"127.0.0.1\ta.com #", u"a.com", kNothing, u""},
        EntryCase{"present_as_start_of_longer_line", u"127.0.0.1\ta.com #x", u"a.com", kNothing,
                  u"127.0.0.1\ta.com #x\r\n"},
        EntryCase{"prefix_name", u"127.0.0.1\tab #", u"a", u"127.0.0.1\tab #\r\n127.0.0.1\ta #", kNothing},
        EntryCase{"suffix_name", u"127.0.0.1\tab #", u"b", u"127.0.0.1\tab #\r\n127.0.0.1\tb #", kNothing},
        EntryCase{"case_counts", u"127.0.0.1\texample #", u"Example",
                  u"127.0.0.1\texample #\r\n127.0.0.1\tExample #", kNothing},
        EntryCase{"empty_name", u"x", u"", u"x\r\n127.0.0.1\t #", kNothing},
        EntryCase{"two_occurrences", u"127.0.0.1\ta #\r\nx\r\n127.0.0.1\ta #", u"a", kNothing, u"x\r\n"},
        EntryCase{"last_line_without_empty_line", u"x\r\n127.0.0.1\ta #", u"a", kNothing, u"x\r\n"},
        EntryCase{"empty_last_line_is_used_up", u"x\r\n", u"a", u"x\r\n127.0.0.1\ta #", kNothing},
        EntryCase{"blank_instead_of_tab_is_not_an_entry", u"127.0.0.1 a #", u"a",
                  u"127.0.0.1 a #\r\n127.0.0.1\ta #", kNothing},
        EntryCase{"marked_localhost_is_an_entry", u"127.0.0.1\tlocalhost #\r\n::1 localhost", u"localhost",
                  kNothing, u"::1 localhost\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
