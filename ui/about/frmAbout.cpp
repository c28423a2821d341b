#include "ui/about/frmAbout.h"

#include "text/utf8.h"
#include "resources/identity_texts.h"
#include "ui/about/decode_hex.h"

namespace {

using ui::ControlSpec;
using ui::Kind;
using ui::kNoTab;
namespace id = frmAboutId;

// Captions as designed; the identity texts replace those of Label1, Label2,
// Label4, Label6 and Label8 at load.
constexpr ControlSpec kControls[] = {
    {id::Image1, "Image1", Kind::Picture, {240, 120, 555, 555}, kNoTab, u""},
    {id::Label1, "Label1", Kind::Label, {1080, 120, 2880, 180}, 0, u"Label1"},
    {id::Label2, "Label2", Kind::Label, {1080, 480, 990, 180}, 1, u"Label2"},
    {id::Command1, "Command1", Kind::Button, {1800, 1920, 1215, 330}, 2, u"确定"},
    {id::Label3, "Label3", Kind::Label, {1080, 720, 450, 180}, 3, u"主页:"},
    {id::Label4, "Label4", Kind::Link, {1560, 720, 2340, 180}, 4, u"Label4"},
    {id::Label5, "Label5", Kind::Label, {1080, 960, 450, 180}, 5, u"Q  Q:"},
    {id::Label6, "Label6", Kind::Link, {1560, 960, 810, 180}, 6, u"Label6"},
    {id::Label7, "Label7", Kind::Label, {1080, 1200, 450, 180}, 7, u"邮箱:"},
    {id::Label8, "Label8", Kind::Link, {1560, 1200, 1260, 180}, 8, u"Label8"},
    {id::Label9, "Label9", Kind::Label, {1080, 1560, 900, 180}, 9, u"2008-11-05"},
};

constexpr ui::FormSpec kForm{"frmAbout", u"关于", 4890, 2400, false, kControls};

// The short text the messenger shows for where the chat came from.
constexpr std::u16string_view kMessengerSite = u"Quelbrin";
using Operation = platform::Shell::Operation;

std::u16string Decoded(std::u16string encoded) { return ui::DecodeHex(encoded); }

}  // namespace

const ui::FormSpec& frmAbout::Spec() { return kForm; }

frmAbout::frmAbout(AboutView& view, platform::Shell& shell) : view_(view), shell_(shell) {}

void frmAbout::Form_Load() {
  view_.UseMainWindowIcon();
  // The pointer is stored once, with the first link.
  view_.ShareCursor(id::Label4, id::Label6);
  view_.ShareCursor(id::Label4, id::Label8);
  view_.SetCaption(id::Label1, Decoded(identity::ProductLine()));
  view_.SetCaption(id::Label2, Decoded(identity::AuthorLine()));
  view_.SetCaption(id::Label4, Decoded(identity::HomePage()));
  view_.SetCaption(id::Label6, Decoded(identity::MessengerAccount()));
  view_.SetCaption(id::Label8, Decoded(identity::MailAddress()));
}

std::u16string frmAbout::NotOpenedText(const platform::Error& error) {
  std::u16string text =
      u"本程序正以管理员身份运行，所以不自己打开链接（否则打开它的程序也会带着管理员权限运行），"
      u"而是交给桌面以普通用户的身份打开，但这次没有做到：\n";
  text.append(platform::FromUtf8(error.launch.subject)).append(u"\n\n");
  if (!error.reason.empty()) {
    text.append(platform::FromUtf8(error.reason));
  } else {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    text.append(u"错误代码0x");
    for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(static_cast<unsigned>(error.code) >> shift) & 0xF];
  }
  return text.append(u"\n\n链接没有打开。请在不以管理员身份运行的本程序中点击它，或者把它复制到浏览器中。");
}

void frmAbout::Open(std::u16string_view address, std::uintptr_t owner, Operation operation) {
  // An address the system cannot take is not shown either: the links'
  // texts come from the code page, so every one can be handed on.
  const platform::Status opened = shell_.Open(address, owner, operation);
  if (!opened && opened.error().launch.kind == platform::Launch::Kind::NoDesktopShell)
    view_.ShowMessage(NotOpenedText(opened.error()));
}

void frmAbout::Label4_Click() { Open(view_.Caption(id::Label4), view_.WindowHandle(), Operation::Open); }

// The chat: no owner window, the handler's default operation.
void frmAbout::Label6_Click() {
  Open(u"tencent://message?uin=" + view_.Caption(id::Label6) + u"&Site=" + std::u16string(kMessengerSite) + u"&Menu=yes",
       0, Operation::Default);
}

void frmAbout::Label8_Click() { Open(u"mailto:" + view_.Caption(id::Label8), view_.WindowHandle(), Operation::Open); }

void frmAbout::Command1_Click() { view_.Close(); }
