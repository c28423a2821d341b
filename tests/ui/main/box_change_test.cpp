// The hosts box updated by the difference: whatever the box showed and
// whatever the file now holds, the box ends up exactly the file's text.
#include "ui/main/box_change.h"

#include <gtest/gtest.h>

#include <random>

#include "text/codepage.h"
#include "text/utf8.h"

namespace {

// The box after the change: its start, the new middle, its end.
std::string Applied(const std::string& box, std::u16string_view text) {
  const ui::BoxChange c = ui::ChangeBetween(box, text);
  EXPECT_LE(c.from, c.to);
  EXPECT_LE(c.textFrom, c.textTo);
  return box.substr(0, c.from) + platform::ToUtf8(text, c.textFrom, c.textTo) + box.substr(c.to);
}

struct Edit {
  const char* name;
  std::u16string before, after;
  std::size_t middleBytes;  // how much of the box is replaced
};

class BoxChangeCase : public ::testing::TestWithParam<Edit> {};

TEST_P(BoxChangeCase, ReplacesOnlyTheMiddle) {
  const Edit& e = GetParam();
  const std::string box = platform::ToUtf8(e.before);
  EXPECT_EQ(Applied(box, e.after), platform::ToUtf8(e.after));
  const ui::BoxChange c = ui::ChangeBetween(box, e.after);
  EXPECT_EQ(c.to - c.from, e.middleBytes);
}

const char16_t kEsc80 = platform::EscapeOf(0x80), kEscC3 = platform::EscapeOf(0xC3), kEscA9 = platform::EscapeOf(0xA9);

INSTANTIATE_TEST_SUITE_P(
    Box, BoxChangeCase,
    ::testing::Values(
        Edit{"same", u"a\r\nb", u"a\r\nb", 0},
        Edit{"line_appended", u"0123456789abcdef\r\nx", u"0123456789abcdef\r\nx\r\n127.0.0.1\tads #", 0},
        Edit{"line_removed_in_the_middle", u"0123456789\r\nremove me\r\n0123456789", u"0123456789\r\n0123456789", 11},
        Edit{"edited_in_the_middle", u"# 中文注释 abcdefgh", u"# 中文笔记 abcdefgh", 6},
        Edit{"emptied", u"something", u"", 9},
        Edit{"filled", u"", u"something", 0},
        Edit{"pair_changed_in_its_low_half", u"a😀b", u"a😁b", 4},
        Edit{"repeated_text_shrinks", u"aaaaaaaaaaaaaaaaaaaa", u"aaaaaaaaaa", 10},
        // An escape's bytes depend on the escapes after it: C3 then A9 would
        // read as é, so C3 takes its three-byte form; alone, its raw byte.
        Edit{"escape_whose_neighbour_goes", std::u16string{u'x', kEscC3, kEscA9, u'y'}, std::u16string{u'x', kEscC3, u'y'},
             4},
        Edit{"escape_whose_neighbour_comes", std::u16string{u'x', kEscC3, u'y'}, std::u16string{u'x', kEscC3, kEscA9, u'y'},
             1},
        Edit{"escapes_kept", std::u16string{kEsc80, u'a'}, std::u16string{kEsc80, u'b'}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Box, AnyEditOfAnyTextEndsInExactlyTheNewText) {
  std::mt19937 rng(20261222);
  const std::u16string alphabet[] = {u"a", u"\t", u"\r\n", u"中", u"😀", std::u16string(1, kEscC3),
                                     std::u16string(1, kEscA9), std::u16string(1, kEsc80), u"ß"};
  auto piece = [&](std::size_t len) {
    std::u16string s;
    while (s.size() < len) s += alphabet[rng() % std::size(alphabet)];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::u16string before = piece(rng() % 40);
    const std::size_t cut = before.empty() ? 0 : rng() % (before.size() + 1);
    const std::size_t gone = rng() % (before.size() - cut + 1);
    std::u16string after = before.substr(0, cut) + piece(rng() % 6) + before.substr(cut + gone);
    // Pieces glued together may have made or split surrogate pairs: both
    // sides are still texts ToUtf8 takes.
    const std::string box = platform::ToUtf8(before);
    ASSERT_EQ(Applied(box, after), platform::ToUtf8(after)) << "round " << round;
  }
}

}  // namespace

// A rule's edit made in the box from its end: wherever the box can tell the
// splices' places, the box ends up exactly the edited text; in plain ASCII
// it always can.
TEST(SplicesInBox, MakeTheEditWhereverTheyAreFound) {
  std::mt19937 rng(5);
  const std::u16string alphabet[] = {u"a", u"\r\n", u"中", u"\xDCC3", u"\xDCA9", u"\xDCFF", u"😀", u"#"};
  auto piece = [&](std::size_t len, bool ascii) {
    std::u16string s;
    while (s.size() < len) s += alphabet[rng() % (ascii ? 2 : std::size(alphabet))];
    return s;
  };
  int found = 0;
  for (int round = 0; round < 5000; ++round) {
    const bool ascii = round % 2 == 0;
    const std::u16string before = piece(rng() % 30, ascii);
    hosts::TextEdit edit;
    for (std::size_t at = 0; at < before.size() && edit.size() < 3;) {
      at += rng() % (before.size() - at + 1);
      const std::size_t removed = rng() % (before.size() - at + 1) / 2;
      // Not inside a surrogate pair, as no rule's splice is.
      const auto splitsPair = [&before](std::size_t i) {
        return i > 0 && i < before.size() && before[i] >= 0xDC00 && before[i] <= 0xDFFF && before[i - 1] >= 0xD800 &&
               before[i - 1] <= 0xDBFF;
      };
      if (splitsPair(at) || splitsPair(at + removed)) break;
      edit.push_back({at, removed, piece(rng() % 4, rng() % 2 == 0)});
      at += removed + 1;
    }
    std::u16string after = before;
    for (auto s = edit.rbegin(); s != edit.rend(); ++s) after.replace(s->at, s->removed, s->inserted);
    std::string box = platform::ToUtf8(before);
    const auto splices = ui::SplicesInBox(box, hosts::FromEnd(edit, before.size()));
    bool asciiEdit = true;
    for (const hosts::Splice& s : edit)
      for (const char16_t c : s.inserted) asciiEdit = asciiEdit && c < 0x80;
    if (ascii && asciiEdit) { ASSERT_TRUE(splices) << "round " << round; }
    if (!splices) continue;
    ++found;
    for (auto s = splices->rbegin(); s != splices->rend(); ++s) box.replace(s->from, s->to - s->from, s->utf8);
    ASSERT_EQ(box, platform::ToUtf8(after)) << "round " << round;
  }
  EXPECT_GT(found, 1000);
}
