#include "store/entry_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/hosts_text.h"

namespace {

// Whether the rule over the text finds the host's entry there.
bool Holds(const std::string& bytes, const std::string& host) {
  const std::u16string text(bytes.begin(), bytes.end());
  return !hosts::WithHostAdded(text, std::u16string(host.begin(), host.end())).has_value();
}

// The index says "may" wherever the rule finds the entry, however the bytes
// are cut into pieces, and (for these few names, which share no hash) "no"
// wherever it does not; its size, last bytes and fingerprint are those of
// all the bytes.
TEST(EntryIndex, AnswersAsTheRuleWhereverThePiecesAreCut) {
  const std::string longName(hosts::EntryIndex::kLongestHost, 'n');
  const std::string bytes =
      "# 127.0.0.1\tcomment.example # in a comment\r\n"
      "127.0.0.1\tlocalhost #\r\n"
      "127.0.0.1\tplain.example\r\n"
      "127.0.0.1\tsub.mine.example #\r\n"
      "0.0.0.0 127.0.0.1\tafter.example #\r\n"
      "127.0.0.1\ttwo # marks #\r\n"
      "127.0.0.1\tsplit.example\r\n #\r\n"
      "127.0.0.1\t" + longName + " #\r\n"
      "127.0.0.1\t #\r\n"
      "127.0.0.1\tlast.example #";
  const std::vector<std::string> names = {"comment.example", "localhost", "plain.example", "mine.example",
                                          "sub.mine.example", "after.example", "two", "two # marks",
                                          "split.example", longName, "", "last.example", "missing.example",
                                          "127.0.0.1\tlocalhost"};
  for (std::size_t cut = 1; cut <= bytes.size(); ++cut) {
    hosts::EntryIndex index;
    for (std::size_t at = 0; at < bytes.size(); at += cut) index.Feed(std::string_view(bytes).substr(at, cut));
    for (const std::string& name : names) EXPECT_EQ(index.MayHold(name), Holds(bytes, name)) << name << ", pieces of " << cut;
    EXPECT_EQ(index.Size(), bytes.size());
    EXPECT_EQ(index.Last(), bytes);
    EXPECT_EQ(index.Fingerprint().Value(), platform::WrittenOf(bytes).fingerprint);
  }
}

TEST(EntryIndex, AnswersMayForANameItCannotTell) {
  hosts::EntryIndex index;
  index.Feed("127.0.0.1\tshort.example #\r\n");
  EXPECT_TRUE(index.MayHold(std::string(hosts::EntryIndex::kLongestHost + 1, 'n')));
  EXPECT_TRUE(index.MayHold("two\nlines"));
  EXPECT_FALSE(index.MayHold("other.example"));
}

TEST(EntryIndex, KeepsOnlyTheLastBytesAndNotesThemAll) {
  hosts::EntryIndex index;
  std::string all;
  for (int k = 0; k < 20000; ++k) {
    const std::string line = "127.0.0.1\tname" + std::to_string(k) + ".example #\r\n";
    index.Feed(line);
    all += line;
  }
  EXPECT_EQ(index.Last(), all.substr(all.size() - platform::kLastBytesChecked));
  for (int k = 0; k < 20000; k += 997) EXPECT_TRUE(index.MayHold("name" + std::to_string(k) + ".example"));
  int unknown = 0;
  for (int k = 20000; k < 21000; ++k) unknown += !index.MayHold("name" + std::to_string(k) + ".example");
  EXPECT_GT(unknown, 990);  // a shared hash now and then only
}

}  // namespace
