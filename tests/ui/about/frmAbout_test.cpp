// The About dialog's behaviour, on a recording fake of the dialog and of the
// shell, and the decoding of its identity texts.
#include "ui/about/frmAbout.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "text/utf8.h"
#include "resources/identity_texts.h"
#include "tests/support/recording_shell.h"
#include "tests/ui/support/fake_form.h"
#include "ui/about/decode_hex.h"

namespace {

using test_support::FakeAboutView;
namespace id = frmAboutId;

using Call = test_support::ShellCall;
using Operation = platform::Shell::Operation;
using test_support::RecordingShell;

std::string U8(const std::u16string& s) { return platform::ToUtf8(s); }

struct Hex {
  const char* name;
  std::u16string encoded, stripped, decoded;
};

class DecodeHexCase : public ::testing::TestWithParam<Hex> {};

TEST_P(DecodeHexCase, DecodesAndLeavesTheCallersTextStripped) {
  std::u16string text = GetParam().encoded;
  EXPECT_EQ(U8(ui::DecodeHex(text)), U8(GetParam().decoded));
  EXPECT_EQ(U8(text), U8(GetParam().stripped));
}

INSTANTIATE_TEST_SUITE_P(
    About, DecodeHexCase,
    ::testing::Values(Hex{"percent_signs_are_dropped", u"41%42", u"4142", u"AB"},
                      Hex{"chinese_two_bytes_a_character", u"%D6D%0CE%C4%", u"D6D0CEC4", u"中文"},
                      Hex{"lower_case_digits", u"6a", u"6a", u"j"},
                      Hex{"one_digit_is_a_byte", u"9", u"9", u"\t"},
                      Hex{"three_digits_drop_the_last", u"414", u"414", u"A"},
                      Hex{"five_digits_keep_the_last_as_a_byte", u"4142%9", u"41429", u"AB\t"},
                      Hex{"seven_digits_drop_the_last", u"4142434", u"4142434", u"ABC"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(About, DecodeHexRefusesTextsWithoutDigitsOrWithOtherCharacters) {
  for (std::u16string bad : {std::u16string(u""), std::u16string(u"%%"), std::u16string(u"4G"),
                             std::u16string(u"41 42")}) {
    EXPECT_THROW(ui::DecodeHex(bad), std::invalid_argument) << U8(bad);
  }
}

TEST(About, IdentityTextsAreKeptEncodedAndDecodeToTheirTexts) {
  const std::pair<std::u16string, std::u16string> texts[] = {
      {identity::ProductLine(), u"Quelbrin 1.0"},
      {identity::AuthorLine(), u"作者:Quelbrin"},
      {identity::HomePage(), u"https://quelbrin.example.org/"},
      {identity::MessengerAccount(), u"123456789"},
      {identity::MailAddress(), u"quelbrin@example.org"}};
  for (auto [encoded, text] : texts) {
    EXPECT_NE(encoded.find(u'%'), std::u16string::npos);
    EXPECT_EQ(encoded.find(text), std::u16string::npos);
    EXPECT_EQ(U8(ui::DecodeHex(encoded)), U8(text));
  }
}

class AboutForm : public ::testing::Test {
 protected:
  FakeAboutView view;
  RecordingShell shell;
  frmAbout form{view, shell};
};

TEST_F(AboutForm, LoadTakesTheIconSharesThePointerAndSetsTheIdentityTexts) {
  EXPECT_EQ(view.captions[id::Label1], u"Label1");
  form.Form_Load();
  EXPECT_EQ(view.icon, "main");
  EXPECT_EQ(view.pointers[id::Label6], "hand");
  EXPECT_EQ(view.pointers[id::Label8], "hand");
  EXPECT_EQ(view.order, (std::vector<int>{id::Label1, id::Label2, id::Label4, id::Label6, id::Label8}));
  EXPECT_EQ(U8(view.captions[id::Label1]), "Quelbrin 1.0");
  EXPECT_EQ(U8(view.captions[id::Label2]), "作者:Quelbrin");
  EXPECT_EQ(U8(view.captions[id::Label3]), "主页:");
  EXPECT_EQ(U8(view.captions[id::Label4]), "https://quelbrin.example.org/");
  EXPECT_EQ(U8(view.captions[id::Label5]), "Q  Q:");
  EXPECT_EQ(U8(view.captions[id::Label6]), "123456789");
  EXPECT_EQ(U8(view.captions[id::Label7]), "邮箱:");
  EXPECT_EQ(U8(view.captions[id::Label8]), "quelbrin@example.org");
  EXPECT_EQ(U8(view.captions[id::Label9]), "2008-11-05");
  EXPECT_EQ(U8(view.captions[id::Command1]), "确定");
}

TEST_F(AboutForm, EachLinkHandsItsAddressToTheShell) {
  form.Form_Load();
  form.Label4_Click();
  form.Label6_Click();
  form.Label8_Click();
  ASSERT_EQ(shell.calls.size(), 3u);
  const Call& home = shell.calls[0];
  EXPECT_EQ(home.owner, 0x1234u);
  EXPECT_EQ(home.operation, Operation::Open);
  EXPECT_EQ(U8(home.address), "https://quelbrin.example.org/");
  const Call& chat = shell.calls[1];
  EXPECT_EQ(chat.owner, 0u);
  EXPECT_EQ(chat.operation, Operation::Default);
  EXPECT_EQ(U8(chat.address), "tencent://message?uin=123456789&Site=Quelbrin&Menu=yes");
  const Call& mail = shell.calls[2];
  EXPECT_EQ(mail.owner, 0x1234u);
  EXPECT_EQ(mail.operation, Operation::Open);
  EXPECT_EQ(U8(mail.address), "mailto:quelbrin@example.org");
}

TEST_F(AboutForm, LinkTextsReachTheShellAsTheyStand) {
  form.Form_Load();
  view.captions[id::Label4] = u"https://例子.example/";
  form.Label4_Click();
  ASSERT_EQ(shell.calls.size(), 1u);
  EXPECT_EQ(U8(shell.calls[0].address), "https://例子.example/");
}

// A window with administrator rights has its links opened by the desktop's
// shell, without them, or not at all: where that could not be done, a box
// names the link and the system's reason. Any other failure shows nothing.
TEST_F(AboutForm, ALinkThatCouldNotBeOpenedWithoutTheRightsIsToldInABox) {
  form.Form_Load();
  platform::Error noDesktop{static_cast<int>(0x80004002u), "No such interface supported."};
  noDesktop.launch = {.kind = platform::Launch::Kind::NoDesktopShell, .subject = "mailto:quelbrin@example.org"};
  shell.fails = noDesktop;
  form.Label8_Click();
  ASSERT_EQ(view.messages.size(), 1u);
  const std::string text = U8(view.messages[0]);
  EXPECT_NE(text.find("管理员"), std::string::npos) << text;
  EXPECT_NE(text.find("\nmailto:quelbrin@example.org\n"), std::string::npos) << text;
  EXPECT_NE(text.find("No such interface supported."), std::string::npos) << text;
  noDesktop.reason.clear();
  shell.fails = noDesktop;
  form.Label8_Click();
  ASSERT_EQ(view.messages.size(), 2u);
  EXPECT_NE(U8(view.messages[1]).find("0x80004002"), std::string::npos) << U8(view.messages[1]);

  shell.fails = platform::Error{1113, "No mapping for the Unicode character exists."};
  form.Label4_Click();
  EXPECT_EQ(view.messages.size(), 2u);
}

TEST_F(AboutForm, OkClosesTheDialog) {
  form.Command1_Click();
  EXPECT_TRUE(view.closed);
}

}  // namespace
