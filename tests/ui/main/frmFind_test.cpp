// Finding in the hosts box: the search itself, the main window's find keys
// and the find window, on recording fakes.
#include <gtest/gtest.h>

#include "text/utf8.h"
#include "tests/support/environment.h"
#include "tests/support/fake_files.h"
#include "tests/support/fake_services.h"
#include "tests/ui/support/fake_form.h"
#include "ui/main/find_text.h"
#include "ui/main/frmFind.h"
#include "ui/main/frmMain.h"

namespace {

using test_support::FakeFiles;
using test_support::FakeFindView;
using test_support::FakeMainView;

struct Search {
  const char* name;
  std::string text, what;
  std::size_t from;
  bool down, matchCase;
  std::optional<std::size_t> hit;
};

class FindTextCase : public ::testing::TestWithParam<Search> {};

TEST_P(FindTextCase, FindsTheNearestOccurrenceInItsDirection) {
  const Search& s = GetParam();
  EXPECT_EQ(ui::FindText(s.text, s.what, s.from, s.down, s.matchCase), s.hit);
}

INSTANTIATE_TEST_SUITE_P(
    Find, FindTextCase,
    ::testing::Values(Search{"down_from_the_start", "ab ab ab", "ab", 0, true, true, 0},
                      Search{"down_after_the_caret", "ab ab ab", "ab", 1, true, true, 3},
                      Search{"down_at_a_hit_finds_it", "ab ab ab", "ab", 3, true, true, 3},
                      Search{"down_past_the_last", "ab ab ab", "ab", 7, true, true, std::nullopt},
                      Search{"up_before_the_caret", "ab ab ab", "ab", 6, false, true, 3},
                      Search{"up_ending_at_the_caret", "ab ab ab", "ab", 5, false, true, 3},
                      Search{"up_from_the_end", "ab ab ab", "ab", 8, false, true, 6},
                      Search{"up_before_the_first", "ab ab ab", "ab", 1, false, true, std::nullopt},
                      Search{"case_counts", "Ab aB ab", "ab", 0, true, true, 6},
                      Search{"case_ignored", "xx aB ab", "Ab", 0, true, false, 3},
                      Search{"case_ignored_up", "Ab aB ab", "AB", 5, false, false, 3},
                      Search{"chinese_in_utf8", "# 中文 注释 中文", "中文", 3, true, true, 16},
                      Search{"only_ascii_letters_fold", "\xC3\x89t\xC3\xA9", "\xC3\xA9", 0, true, false, 3},
                      Search{"nothing_sought", "abc", "", 0, true, true, std::nullopt},
                      Search{"longer_than_the_text", "ab", "abc", 0, true, true, std::nullopt},
                      Search{"caret_past_the_end", "ab", "ab", 9, false, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

const std::u16string kHosts = u"C:\\WINDOWS\\system32\\drivers\\etc\\hosts";

class MainFormFind : public ::testing::Test {
 protected:
  void SetUp() override {
    files.content[kHosts] = "127.0.0.1\tads.example #\r\n# ads\r\n127.0.0.1\tADS.example #\r\n";
    ASSERT_TRUE(form.Form_Load());
  }
  std::string Selected() {
    const auto sel = view.HostsSelection();
    return view.box.substr(sel.start, sel.end - sel.start);
  }
  void Find(std::u16string what, bool matchCase = true, bool down = true) {
    form.FindNext(FindRequest{std::move(what), matchCase, down});
  }

  std::vector<std::string> log;
  FakeFiles files{&log};
  FakeMainView view{&log};
  test_support::RecordingNameCache names;
  test_support::FakeElevation elevation;
  test_support::FakeEnvironment environment{u"C:\\WINDOWS\\system32\\cmd.exe"};
  frmMain form{view, files, names, elevation, environment};
};

TEST_F(MainFormFind, CtrlFOpensTheFindWindowWithTheSelectionOrElseTheHostBox) {
  form.FindOpen();
  view.HostsSelect(14, 17);  // "exa"
  form.FindOpen();
  view.HostsSelect(10, 30);  // over a line end
  form.FindOpen();
  EXPECT_EQ(view.finds, (std::vector<std::u16string>{u"example.com", u"exa", u"example.com"}));
}

TEST_F(MainFormFind, FindsFromTheCaretSelectsTheHitAndGoesRoundOnce) {
  view.HostsSelect(0, 0);
  Find(u"ads");
  EXPECT_EQ(view.HostsSelection().start, 10u);
  EXPECT_EQ(Selected(), "ads");
  form.FindAgain(true);  // F3
  EXPECT_EQ(view.HostsSelection().start, 27u);
  EXPECT_EQ(view.captions[frmMainId::lblMsg], u"");
  form.FindAgain(true);  // no further one: round to the start, saying so
  EXPECT_EQ(view.HostsSelection().start, 10u);
  EXPECT_EQ(view.captions[frmMainId::lblMsg], u"已从开头找起");
  form.FindAgain(false);  // Shift+F3: round to the end
  EXPECT_EQ(view.HostsSelection().start, 27u);
  EXPECT_EQ(view.captions[frmMainId::lblMsg], u"已从末尾找起");
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_TRUE(form.LastFind().down);  // Shift+F3 leaves the window's direction alone
}

TEST_F(MainFormFind, CaseCountsOnlyWhenAskedTo) {
  view.HostsSelect(0, 0);
  Find(u"ADS");
  EXPECT_EQ(view.HostsSelection().start, 42u);
  view.HostsSelect(0, 0);
  Find(u"ADS", false);
  EXPECT_EQ(view.HostsSelection().start, 10u);
}

TEST_F(MainFormFind, AMissingTextIsSaidInABoxAndNothingChanges) {
  const std::string box = view.box;
  const auto sel = view.HostsSelection();
  const int writes = files.writes;
  Find(u"中文");
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].kind, MainView::Box::Information);
  EXPECT_EQ(view.boxes[0].text, u"找不到“中文”");
  EXPECT_EQ(view.box, box);
  EXPECT_EQ(view.HostsSelection().start, sel.start);
  EXPECT_EQ(files.writes, writes);
}

TEST_F(MainFormFind, TheBoxIsSearchedAsItStandsUnsavedEditsIncluded) {
  view.box = platform::ToUtf8(u"未保存 unsaved.example");
  view.HostsSelect(0, 0);
  Find(u"unsaved");
  EXPECT_EQ(Selected(), "unsaved");
  EXPECT_EQ(files.content[kHosts].find("unsaved"), std::string::npos);
}

TEST_F(MainFormFind, F3WithNothingSoughtYetOpensTheFindWindow) {
  form.FindAgain(true);
  EXPECT_EQ(view.finds, std::vector<std::u16string>{u"example.com"});
}

TEST_F(MainFormFind, TheFindWindowFillsInItsTextAndTheLastSettingsAndFinds) {
  FakeFindView find;
  frmFind findForm(find, form);
  findForm.Form_Load(u"");
  EXPECT_EQ(find.enabled[frmFindId::Command1], false);  // nothing to find yet
  EXPECT_TRUE(find.Checked(frmFindId::Option2));
  EXPECT_FALSE(find.Checked(frmFindId::Check1));

  find.texts[frmFindId::Text1] = u"ads";
  findForm.Text1_Change();
  EXPECT_EQ(find.enabled[frmFindId::Command1], true);
  find.checked[frmFindId::Check1] = true;
  find.checked[frmFindId::Option1] = true;
  find.checked[frmFindId::Option2] = false;
  findForm.Command1_Click();  // up from the caret at the end, case counting
  EXPECT_EQ(view.HostsSelection().start, 27u);
  EXPECT_EQ(form.LastFind().what, u"ads");
  EXPECT_TRUE(form.LastFind().matchCase);
  EXPECT_FALSE(form.LastFind().down);

  FakeFindView again;
  frmFind second(again, form);
  second.Form_Load(u"x");
  EXPECT_EQ(again.texts[frmFindId::Text1], u"x");
  EXPECT_TRUE(again.Checked(frmFindId::Check1));
  EXPECT_TRUE(again.Checked(frmFindId::Option1));
  second.Command2_Click();
  EXPECT_TRUE(again.closed);
}

}  // namespace
