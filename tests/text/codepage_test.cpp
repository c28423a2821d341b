#include "text/codepage.h"
#include "text/ascii.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>
#include <string>

namespace {

using platform::AnsiToUnicode;
using platform::UnicodeToAnsi;

struct Sample {
  const char* name;
  std::string bytes;
  std::u16string text;
};

class CodePageSample : public ::testing::TestWithParam<Sample> {};

TEST_P(CodePageSample, DecodesAndEncodesBack) {
  const Sample& s = GetParam();
  EXPECT_EQ(AnsiToUnicode(s.bytes), s.text);
  const platform::AnsiText back = UnicodeToAnsi(s.text);
  ASSERT_TRUE(back.ok()) << "unrepresentable at " << back.bad;
  EXPECT_EQ(back.bytes, s.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cp936, CodePageSample,
    ::testing::Values(
        Sample{"empty", "", u""},
        Sample{"ascii", "127.0.0.1\tlocalhost #\r\n", u"127.0.0.1\tlocalhost #\r\n"},
        Sample{"chinese", "# \xD6\xD0\xCE\xC4\xD7\xA2\xCA\xCD\r\n", u"# 中文注释\r\n"},
        Sample{"euro_single_byte", "\x80", u"€"},
        Sample{"nul_byte", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        Sample{"stray_ff", "a\xFF" "b", std::u16string{u'a', u'\xDCFF', u'b'}},
        Sample{"lead_byte_at_end", "a\x81", std::u16string{u'a', u'\xDC81'}},
        Sample{"lead_byte_before_line_feed", "\x81\r\n", std::u16string{u'\xDC81', u'\r', u'\n'}},
        Sample{"lead_byte_before_a_byte_it_takes_no_pair_with", "\x81\x7F\xD6\xD0",
               std::u16string{u'\xDC81', u'\x7F', u'中'}},
        Sample{"run_of_invalid_bytes", "\xFF\xFF\x81\xFF", std::u16string{u'\xDCFF', u'\xDCFF', u'\xDC81', u'\xDCFF'}},
        Sample{"long_run_of_invalid_bytes", std::string(17, '\xFF') + "a",
               std::u16string(17, u'\xDCFF') + u"a"},
        Sample{"long_run_of_pairs_then_a_broken_pair",
               "\xD6\xD0\xCE\xC4\xD7\xA2\xCA\xCD\xD6\xD0\xCE\xC4\xD7\xA2\xCA\xCD\xD6\xD0\x81\x7F",
               u"中文注释中文注释中" + std::u16string{u'\xDC81', u'\x7F'}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every byte sequence comes back as the same bytes, valid in the code page or not.
TEST(CodePage, EverySingleAndDoubleByteSurvivesARoundTrip) {
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    const std::string one(1, char(lead));
    EXPECT_EQ(UnicodeToAnsi(AnsiToUnicode(one)).bytes, one) << std::hex << lead;
    for (int trail = 0x00; trail <= 0xFF; ++trail) {
      const std::string two{char(lead), char(trail)};
      const platform::AnsiText back = UnicodeToAnsi(AnsiToUnicode(two));
      ASSERT_TRUE(back.ok()) << std::hex << lead << ' ' << trail;
      EXPECT_EQ(back.bytes, two) << std::hex << lead << ' ' << trail;
    }
  }
}

TEST(CodePage, Utf8TextAndByteOrderMarkReadUnderTheCodePageAreWrittenBackUnchanged) {
  const std::string utf8 = "\xEF\xBB\xBF# \xE5\xB1\x8F\xE8\x94\xBD \xE2\x80\x94 caf\xC3\xA9\r\n0.0.0.0 a.example\r\n";
  EXPECT_EQ(UnicodeToAnsi(AnsiToUnicode(utf8)).bytes, utf8);
}

struct Unrepresentable {
  const char* name;
  std::u16string text;
  std::size_t bad;
};

class CodePageRefuses : public ::testing::TestWithParam<Unrepresentable> {};

TEST_P(CodePageRefuses, NamesTheFirstCharacterWithoutAForm) {
  const platform::AnsiText out = UnicodeToAnsi(GetParam().text);
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(out.bad, GetParam().bad);
}

INSTANTIATE_TEST_SUITE_P(
    Cp936, CodePageRefuses,
    ::testing::Values(Unrepresentable{"sharp_s", u"abc\r\nstraße", 9},
                      Unrepresentable{"after_chinese", u"中文ß", 2},
                      Unrepresentable{"emoji_pair", u"a😀b", 1},
                      Unrepresentable{"lone_high_surrogate", std::u16string{u'a', u'\xD800'}, 1},
                      Unrepresentable{"korean", u"한", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Pairs, bytes the code page does not know, a lead byte without its second
// byte, at every cut between two pieces.
TEST(AnsiDecoder, AnyCutBetweenPiecesDecodesAsTheWhole) {
  const std::string bytes =
      "a\xD6\xD0\xCE\xC4 b\xFF\x81\x30\xC3\xA9\r\n0123456789abcdef0123456789\xD6\xD0z\x81";
  const std::u16string whole = platform::AnsiToUnicode(bytes);
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    for (std::size_t second = cut; second <= bytes.size(); second += 3) {
      platform::AnsiDecoder decoder(bytes.size());
      decoder.Feed(std::string_view(bytes).substr(0, cut));
      decoder.Feed(std::string_view(bytes).substr(cut, second - cut));
      decoder.Feed(std::string_view(bytes).substr(second));
      ASSERT_EQ(decoder.Finish(), whole) << "cut at " << cut << " and " << second;
    }
  }
  platform::AnsiDecoder grows(0);  // more bytes than announced
  grows.Feed(bytes);
  EXPECT_EQ(grows.Finish(), whole);
}

// Bytes straight into UTF-8, as the text would make it, whatever the cuts
// between the pieces: a pair, a lead byte without its pair, a run of escapes
// that would spell valid UTF-8 (whose form depends on what follows), bytes
// below '@' between them, pieces with none; and counted alone.
TEST(AnsiToUtf8, MakesTheUtf8OfTheTextWhateverTheCuts) {
  const std::string pieces[] = {"a",        "@",        " ",    "\r\n", "\xD6\xD0", "\x81", "\x81\x40", "\xFF",
                                "\xC3\xA9", "\xE4\xB8\xAD", "\x80", "\xED\xB2\x80", "xyzxyzxyzxyzxyzxyz",
                                "\xB9\xE3\xB8\xE6\xB7\xFE\xCE\xF1"};
  std::mt19937 rng(17);
  for (int round = 0; round < 4000; ++round) {
    std::string bytes;
    for (int k = static_cast<int>(rng() % 40); k > 0; --k) bytes += pieces[rng() % std::size(pieces)];
    const std::string expected = platform::ToUtf8(AnsiToUnicode(bytes));
    std::string made;
    platform::AnsiToUtf8 maker([&made](std::string_view piece) {
      EXPECT_FALSE(piece.empty());
      made += piece;
    });
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = std::min<std::size_t>(bytes.size() - at, rng() % 6);
      maker.Feed(std::string_view(bytes).substr(at, n));
      at += n;
    }
    ASSERT_EQ(maker.Finish(), expected.size()) << "round " << round;
    ASSERT_EQ(made, expected) << "round " << round;
    platform::AnsiToUtf8 counter;
    counter.Feed(bytes);
    ASSERT_EQ(counter.Finish(), expected.size()) << "round " << round;
  }
  // Long texts, mostly beyond ASCII, in large pieces: the units decoded at a
  // time end among pairs and escapes inside a piece too.
  const std::string most[] = {"\xD6\xD0", "\x81", "\x81\x40", "\xFF", "\xC3\xA9", "a", "\r\n", "\x80",
                              "\xB9\xE3\xB8\xE6\xB7\xFE\xCE\xF1", std::string(9, '\xFF')};
  for (int round = 0; round < 20; ++round) {
    std::string bytes;
    while (bytes.size() < 100000) bytes += most[rng() % std::size(most)];
    std::string made;
    platform::AnsiToUtf8 maker([&made](std::string_view piece) { made += piece; });
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = std::min<std::size_t>(bytes.size() - at, rng() % 40000);
      maker.Feed(std::string_view(bytes).substr(at, n));
      at += n;
    }
    maker.Finish();
    ASSERT_EQ(made, platform::ToUtf8(AnsiToUnicode(bytes))) << "long round " << round;
  }
}

TEST(AnsiToUtf8, HandsALargeTextOnInPiecesOfAboutAMegabyte) {
  std::string bytes;
  while (bytes.size() < 5 * platform::AnsiToUtf8::kUtf8Piece) bytes += "0.0.0.0 ads.example\r\n# \xD6\xD0\xCE\xC4\r\n";
  std::vector<std::size_t> sizes;
  std::string made;
  platform::AnsiToUtf8 maker([&](std::string_view piece) {
    sizes.push_back(piece.size());
    made += piece;
  });
  maker.Feed(bytes);
  maker.Finish();
  EXPECT_EQ(made, platform::ToUtf8(AnsiToUnicode(bytes)));
  ASSERT_GE(sizes.size(), 5u);
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    EXPECT_GE(sizes[i], platform::AnsiToUtf8::kUtf8Piece);
    EXPECT_LT(sizes[i], platform::AnsiToUtf8::kUtf8Piece + 64);
  }
}

TEST(UnicodeToAnsiInPlace, MakesTheSameBytesInTheTextsOwnMemory) {
  const std::u16string texts[] = {u"", u"a", u"中文 hosts\r\n127.0.0.1\tx #", std::u16string(100, u'x') + u"中",
                                  std::u16string{u'a', platform::EscapeOf(0xFF), u'中', platform::EscapeOf(0x81)}};
  for (const std::u16string& t : texts) {
    std::u16string text = t;
    const platform::AnsiInPlace inPlace = platform::UnicodeToAnsiInPlace(text, "\r\n");
    ASSERT_TRUE(inPlace.ok());
    EXPECT_EQ(std::string(inPlace.bytes), platform::UnicodeToAnsi(t, "\r\n").bytes);
    EXPECT_EQ(static_cast<const void*>(inPlace.bytes.data()), static_cast<const void*>(text.data()));
  }
}

TEST(UnicodeToAnsiInPlace, LeavesTheTextAsItWasWhereACharacterHasNoForm) {
  std::u16string text = u"中文\r\nstraße";
  const platform::AnsiInPlace refused = platform::UnicodeToAnsiInPlace(text, "\r\n");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.bad, 8u);
  EXPECT_EQ(text, u"中文\r\nstraße");
}

}  // namespace

// The box's UTF-8 encoded straight into the code page: the same bytes as by
// way of the text, whatever stands where the pieces are cut (every few
// kilobytes), escapes in either of their forms among them.
// The pieces gathered; nothing where the text could not be made so.
std::optional<std::string> Utf8ToAnsi(std::string_view utf8, std::string_view suffix) {
  std::string bytes;
  if (!platform::Utf8ToAnsiPieces(utf8, suffix, [&bytes](std::string_view piece) {
        bytes += piece;
        return true;
      }))
    return std::nullopt;
  return bytes;
}

TEST(Utf8ToAnsi, MakesTheBytesTheTextWouldMake) {
  const std::u16string alphabet[] = {u"a", u"\r\n", u"中文", u"é", std::u16string(1, platform::EscapeOf(0xFF)),
                                     std::u16string{platform::EscapeOf(0xC3), platform::EscapeOf(0xA9)},
                                     std::u16string(1, platform::EscapeOf(0x81))};
  std::mt19937 rng(9);
  for (int round = 0; round < 40; ++round) {
    // Half of them without ASCII, so that long stretches are cut too.
    const std::size_t first = round % 2 == 0 ? 0 : 2;
    std::u16string text;
    while (text.size() < 40000) text += alphabet[first + rng() % (std::size(alphabet) - first)];
    const std::string utf8 = platform::ToUtf8(text);
    const std::optional<std::string> direct = Utf8ToAnsi(utf8, "\r\n");
    ASSERT_TRUE(direct);
    ASSERT_EQ(*direct, platform::UnicodeToAnsi(platform::FromUtf8(utf8), "\r\n").bytes) << "round " << round;
  }
  // Bytes that are no UTF-8 at all read as their escapes.
  const std::string odd = "\x80\xBF\xC3\xED\xA0\x80\xF5 x";
  EXPECT_EQ(Utf8ToAnsi(odd, ""), platform::UnicodeToAnsi(platform::FromUtf8(odd)).bytes);
  EXPECT_FALSE(Utf8ToAnsi(platform::ToUtf8(u"a\r\nstraße"), "\r\n"));
}

TEST(FindBytes, FindsWhatThePlainSearchFinds) {
  std::mt19937 rng(4);
  for (int round = 0; round < 2000; ++round) {
    std::string text, pattern;
    for (int k = static_cast<int>(rng() % 80); k > 0; --k) text += "ab1#\t"[rng() % 5];
    for (int k = 2 + static_cast<int>(rng() % 5); k > 0; --k) pattern += "ab1#\t"[rng() % 5];
    const std::size_t from = rng() % (text.size() + 2);
    ASSERT_EQ(platform::ascii::FindBytes(text, pattern, from), text.find(pattern, from)) << text << " / " << pattern;
  }
}

// Long runs of lead bytes without their pairs, of pairs and of bytes never
// valid, broken anywhere by other bytes (a pair cut by the end, a lead byte
// before a byte beyond ASCII it makes no pair with), decode as they do a byte
// at a time.
TEST(AnsiDecoder, RunsOfBrokenPairsDecodeAsOneByteAtATime) {
  const std::string pieces[] = {"\x81\x7F",
                                "\x81\x7F\x81\x7F\x81\x7F\x81\x7F\x81\x7F\x81\x7F",
                                "\xFE\x30",
                                "\xD6\xD0",
                                "\xD6\xD0\xCE\xC4\xD7\xA2\xCA\xCD\xD6\xD0\xCE\xC4\xD7\xA2\xCA\xCD",
                                "\xB9\x40",
                                "a",
                                "\xFF",
                                std::string(12, '\xFF'),
                                "\x81",
                                "\x81\xFF",
                                "\x80"};
  std::mt19937 rng(12);
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    for (int k = 0; k < 200; ++k) bytes += pieces[rng() % std::size(pieces)];
    platform::AnsiDecoder slowly(bytes.size());
    for (const char b : bytes) slowly.Feed(std::string_view(&b, 1));
    ASSERT_EQ(platform::AnsiToUnicode(bytes), slowly.Finish()) << "round " << round;
  }
}
