#include "text/utf8.h"

#include <gtest/gtest.h>

#include "text/utf16.h"

namespace {

using platform::FromUtf8;
using platform::ToUtf8;

TEST(Utf8, ConvertsValidTextBothWays) {
  const std::u16string text = u"a中文€😀\r\n";
  EXPECT_EQ(ToUtf8(text), "a\xE4\xB8\xAD\xE6\x96\x87\xE2\x82\xAC\xF0\x9F\x98\x80\r\n");
  EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
}

TEST(Utf8, InvalidBytesBecomeEscapesAndGoBackRaw) {
  const std::string bytes = "a\xFF\xC3(\x80";
  const std::u16string text = FromUtf8(bytes);
  EXPECT_EQ(text, (std::u16string{u'a', u'\xDCFF', u'\xDCC3', u'(', u'\xDC80'}));
  EXPECT_EQ(ToUtf8(text), bytes);
}

// Escaped bytes that happen to spell valid UTF-8 must not turn into that
// character when the text goes through UTF-8 and back.
TEST(Utf8, EscapesThatWouldSpellValidUtf8StayEscapes) {
  for (const std::u16string& text : {std::u16string{u'\xDCE4', u'\xDCB8', u'\xDCAD'},
                                     std::u16string{u'\xDCC3', u'\xDCA9', u'x'},
                                     std::u16string{u'\xDCF0', u'\xDC9F', u'\xDC98', u'\xDC80'},
                                     std::u16string{u'\xDCED', u'\xDCB2', u'\xDC80'}}) {
    EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
  }
}

TEST(Utf8, EveryByteSequenceOfUpToThreeSurvives) {
  for (int a = 0x80; a <= 0xFF; ++a)
    for (int b = 0; b <= 0xFF; b += 3)
      for (int c : {0x00, 0x41, 0x80, 0xA5, 0xBF, 0xC3, 0xED, 0xFF}) {
        const std::string bytes{char(a), char(b), char(c)};
        ASSERT_EQ(ToUtf8(FromUtf8(bytes)), bytes) << std::hex << a << ' ' << b << ' ' << c;
      }
}

// A pair is one character; a half without its other half, in either order
// or at either end, stands for itself.
TEST(Utf16, PairsAreOneCharacterAndLoneHalvesThemselves) {
  const std::u16string text = u"a\U0001F600\xDC80\xD83D" + std::u16string(1, u'\xDE00') + u"\xD83D";
  const char32_t expected[] = {U'a', U'\U0001F600', 0xDE00, 0xDC80, U'\U0001F600', 0xDE00, 0xD83D};
  for (std::size_t i = 0; i < text.size(); ++i) EXPECT_EQ(platform::CharacterAt(text, i), expected[i]) << i;
  EXPECT_TRUE(platform::PairAt(text, 1));
  EXPECT_FALSE(platform::PairAt(text, 2));
  EXPECT_FALSE(platform::PairAt(text, text.size() - 1));
  for (const char32_t c : {U'a', U'中', U'\uFFFF', U'\U00010000', U'\U0001F600', U'\U0010FFFF'}) {
    const std::u16string units = platform::UnitsOf(c);
    EXPECT_EQ(units.size(), c < 0x10000 ? 1u : 2u);
    EXPECT_EQ(platform::CharacterAt(units, 0), c);
  }
}

}  // namespace
