#include "ui/main/frmMain.h"

#include <algorithm>
#include <optional>
#include <string>

#include "text/codepage.h"
#include "platform/paths.h"
#include "text/utf16.h"
#include "text/utf8.h"
#include "threads/beside.h"
#include "ui/main/box_change.h"
#include "ui/main/find_text.h"
#include "ui/system_reason.h"

namespace {

using ui::ControlSpec;
using ui::Kind;
using ui::kNoTab;
namespace id = frmMainId;

// The help text names the same sample host that Text1 holds at start.
constexpr ControlSpec kControls[] = {
    {id::Text1, "Text1", Kind::TextBox, {120, 720, 1575, 270}, 0, u"example.com", u"要屏蔽或解开的网址"},
    {id::Command1, "Command1", Kind::Button, {120, 1200, 1575, 375}, 1, u"屏蔽框中网址"},
    {id::Command2, "Command2", Kind::Button, {120, 1680, 1575, 375}, 2, u"解开框中网址"},
    {id::lblMsg, "lblMsg", Kind::Label, {360, 3480, 90, 180}, 7, u""},
    {id::Line1, "Line1", Kind::Line, {1800, 0, 1800, 4560}, kNoTab, u""},
    {id::Text2, "Text2", Kind::HostsBox, {1920, 120, 7455, 3735}, 3, u"", u"Hosts文件内容"},
    {id::Command3, "Command3", Kind::Button, {1920, 3960, 2895, 375}, 4, u"将上述内容全部写入Hosts文件"},
    {id::Command4, "Command4", Kind::Button, {4920, 3960, 2895, 375}, 5, u"显示Hosts文件内容"},
    {id::Command5, "Command5", Kind::Button, {8040, 3960, 1335, 375}, 8, u"关于"},
    {id::Line2, "Line2", Kind::Line, {0, 4560, 9600, 4560}, kNoTab, u""},
    {id::Label1, "Label1", Kind::Label, {1560, 4680, 6495, 735}, 6,
     u"左边是屏蔽还是移除指定的网址，右边是显示整个hosts文件内容或编辑写入整个hosts文件的。\r\n"
     u"请务必注意书写的格式，比如要屏蔽一个网站example.com，那么得单独一行输入\"127.0.0.1    example.com #\"(去掉引号)。"},
};

constexpr ui::FormSpec kForm{"frmMain", u"Quelbrin", 9510, 5610, true, kControls};

std::u16string Number(unsigned long long n, int base = 10, std::size_t width = 1) {
  std::u16string s;
  do {
    const int digit = static_cast<int>(n % static_cast<unsigned>(base));
    s.insert(s.begin(), static_cast<char16_t>(digit < 10 ? u'0' + digit : u'A' + digit - 10));
    n /= static_cast<unsigned>(base);
  } while (n > 0);
  if (s.size() < width) s.insert(0, width - s.size(), u'0');
  return s;
}

// What the box's first line says failed.
std::u16string_view Heading(HostsFailure::Kind kind) {
  switch (kind) {
    case HostsFailure::Kind::Read:
      return u"无法读取Hosts文件：";
    case HostsFailure::Kind::Backup:
      return u"写入前无法保存Hosts文件原来的内容：";
    default:
      return u"无法写入Hosts文件：";
  }
}

using ui::SystemReason;

// The system's reason for a failure, as the box says it: where the file
// layer refused what is no regular file, what it is.
std::u16string Reason(const platform::Error& e) {
  using platform::NotAFile;
  const std::u16string_view kind = e.notAFile == NotAFile::CharDevice     ? u"字符设备"
                                   : e.notAFile == NotAFile::BlockDevice  ? u"块设备"
                                   : e.notAFile == NotAFile::Pipe         ? u"命名管道"
                                   : e.notAFile == NotAFile::Socket       ? u"套接字"
                                   : e.notAFile == NotAFile::PipeOrSocket ? u"命名管道或套接字"
                                   : e.notAFile == NotAFile::Device       ? u"设备"
                                                                          : u"特殊文件";
  if (e.notAFile == NotAFile::No) return SystemReason(e);
  return u"这不是普通文件，而是" + std::u16string(kind) + u"，不能作为文件读写";
}

// An exit status as the system gives it: Windows' large exit codes (status
// values such as 0xC0000005) in hexadecimal.
std::u16string ExitStatus(int status) {
  const auto code = static_cast<unsigned>(status);
  return code > 0xFFFF ? u"0x" + Number(code, 16, 8) : Number(code);
}

// What stood in the way of a start, as a box says it, with the system's
// reason where a call of the system failed.
std::u16string LaunchReason(const platform::Error& e) {
  using Kind = platform::Launch::Kind;
  const platform::Launch& l = e.launch;
  const std::u16string subject = platform::FromUtf8(l.subject);
  const std::u16string reason = SystemReason(e);
  const auto failed = [&](std::u16string what) { return what + (reason.empty() ? u"。" : u"：" + reason); };
  switch (l.kind) {
    case Kind::NotAnArgument:
      return u"\"" + subject + u"\"不是本程序的参数。";
    case Kind::OtherThreads:
      return u"启动时已有另一个线程在运行，这时改动环境变量并不安全。";
    case Kind::EnvironmentNotConfined:
      return failed(u"无法为以root权限运行的本程序整理环境变量" + (subject.empty() ? u"" : u"“" + subject + u"”"));
    case Kind::PlatformRefused:
      return u"以root权限运行时，本程序只在xcb或wayland平台上显示窗口，不接受QT_QPA_PLATFORM=\"" + subject +
             u"\"：别的平台可能在网络上开放窗口，或打开它的选项所指的文件。请去掉这个环境变量再启动。";
    case Kind::OwnProgram:
      return failed(u"无法确定本程序所在的位置");
    case Kind::Channel:
      return failed(u"无法建立与管理员助手之间的连接");
    case Kind::Dismissed:
      return u"授权请求被取消了。";
    case Kind::NotAuthorised:
      return u"没有得到授权，或者没有可以请求授权的身份验证代理（“" + subject + u"”的退出状态为" + Number(l.status) + u"）。";
    case Kind::Ended:
      if (l.signal != 0)
        return u"管理员助手“" + subject + u"”在准备好之前就被信号" + Number(l.signal) +
               (reason.empty() ? u"" : u"（" + reason + u"）") + u"终止了。";
      return u"管理员助手“" + subject + u"”在准备好之前就退出了" +
             (l.status != 0 || reason.empty() ? u"，退出状态为" + ExitStatus(l.status) + u"。" : u"：" + reason);
    case Kind::NotReady: {
      const auto ms = static_cast<unsigned long long>(l.waited.count());
      return u"等待了" + (ms % 1000 == 0 ? Number(ms / 1000) + u"秒" : Number(ms) + u"毫秒") + u"，管理员助手“" +
             subject + u"”仍未准备好，已不再等待。";
    }
    case Kind::NotBareName:
      return u"“" + subject + u"”不是程序的名称。";
    case Kind::ProgramNotFound: {
      std::u16string folders;
      for (const std::string& f : l.folders) folders += (folders.empty() ? u"" : u"、") + platform::FromUtf8(f);
      return u"在" + folders + u"中都找不到程序“" + subject + u"”。";
    }
    case Kind::NotAbsolutePath:
      return u"程序“" + subject + u"”没有以绝对路径给出。";
    case Kind::NotStarted:
      return failed(u"无法启动程序“" + subject + u"”");
    case Kind::NoDesktopShell:
      return failed(u"无法通过桌面以普通用户的身份打开“" + subject + u"”");
    case Kind::None:
      break;
  }
  return reason;
}

// Why the file layer would not use what it names: `who` is whom it must
// belong to.
std::u16string Distrust(const platform::Refusal& r, std::u16string_view who) {
  using Why = platform::Refusal::Why;
  switch (r.why) {
    case Why::Owner:
      return u"它属于“" + platform::FromUtf8(r.owner) + u"”，而不属于" + std::u16string(who) + u"。";
    case Why::Writable:
      return u"除" + std::u16string(who) + u"以外，其他用户也可以修改它。";
    case Why::Link:
      return u"它是一个符号链接，本程序不跟随这里的链接。";
    case Why::Kind:
      return u"它不是应有的普通文件或文件夹。";
    case Why::Damaged:
      return u"这份记录已损坏，不完整。";
    case Why::None:
      break;
  }
  return std::u16string();
}

// The text of a box for what the file layer refused on its own account.
std::u16string RefusalText(const HostsFailure& f) {
  using Kind = platform::Refusal::Kind;
  const platform::Refusal& r = f.error.refusal;
  const std::u16string where = platform::FromUtf8(r.where);
  const std::u16string head = std::u16string(Heading(f.kind)) + u"\n" + f.path + u"\n\n";
  switch (r.kind) {
    case Kind::UnsafePath:
      return head +
             u"以管理员权限读写时，本程序只通过安全的路径打开Hosts文件：文件本身、途经的每个链接"
             u"以及它们之上的每一级文件夹，都必须属于管理员（Linux上为root，Windows上为Administrators、SYSTEM或"
             u"TrustedInstaller），并且其他用户不能修改。以下这一项不符合：\n" +
             where + u"\n" + (r.why == platform::Refusal::Why::None ? Reason(f.error) : Distrust(r, u"管理员")) +
             u"\n\n本程序没有打开这个文件，也没有写入任何内容。";
    case Kind::UntrustedData:
      return head + u"本程序的数据文件夹中有一项不是当前用户自己的，本程序没有使用它，也没有改动它：\n" + where +
             u"\n" + Distrust(r, u"当前用户") +
             u"\n\n请检查它：确认无误后把它移走，或让它只属于当前用户、只有当前用户能修改。\n\nHosts文件保持原样。";
    case Kind::RecordStands: {
      const std::u16string record = platform::FromUtf8(r.record);
      std::u16string text = u"无法写入Hosts文件：\n" + f.path +
                            u"\n\n上次在原处改写Hosts文件时被中断，留下了一份改写记录，但无法用它恢复文件原来的内容：\n" +
                            record + u"\n";
      const bool distrusted = r.why != platform::Refusal::Why::None && r.why != platform::Refusal::Why::Damaged;
      if (!distrusted) {
        const std::u16string cause = Distrust(r, u"当前用户");
        text += (cause.empty() ? Reason(f.error) : cause) +
                u"\n\n在处理好这份记录之前，本程序不会写入Hosts文件，以免文件原来的内容丢失。记录开头几行之后就是"
                u"Hosts文件原来的内容：请检查Hosts文件，需要时用记录中的内容恢复它，然后删除这份记录，再重新运行本程序。";
      } else {
        if (r.where != r.record) text += u"它所在的文件夹：\n" + where + u"\n";
        text += Distrust(r, u"当前用户") +
                u"\n\n这份记录不可信，本程序没有使用它，也没有改动它；在它还在的时候，本程序不会写入Hosts文件。"
                u"请查明它从何而来：不是当前用户留下的，就检查Hosts文件，然后删除这份记录，再重新运行本程序。";
      }
      return text + u"\n\nHosts文件保持原样。";
    }
    case Kind::RecordLeft: {
      const std::u16string record = platform::FromUtf8(r.record);
      if (f.error.written)
        return u"Hosts文件已写入新的内容：\n" + f.path + u"\n\n但写入后无法删除本程序数据文件夹中的改写记录：\n" +
               record + u"\n" + Reason(f.error) +
               u"\n\n这次写入不会被撤销：下次写入或启动时，本程序会看到Hosts文件已是新的内容，只删除这份记录。";
      return u"无法写入Hosts文件：\n" + f.path + u"\n\n本程序没有改动Hosts文件，但无法删除为这次写入留下的改写记录：\n" +
             record + u"\n" + Reason(f.error) +
             u"\n\n下次写入或启动时，本程序会看到Hosts文件仍是原来的内容，只删除这份记录。\n\nHosts文件保持原样。";
    }
    case Kind::NotTheSystemFile:
      return head + u"以管理员权限写入的管理员助手只写入系统自己的Hosts文件：\n" + where +
             u"\n而这里要写入的不是这个文件。本程序只为系统的Hosts文件请求管理员权限；其他文件不需要它，"
             u"请检查这个文件的所有者和权限。\n\n本程序没有改动Hosts文件。";
    case Kind::Overtaken:
      return head + u"本程序读取Hosts文件之后、写入之前，另一个程序修改了它。为了不覆盖另一个程序写入的内容，本程序没有写入" +
             (f.tries > 1 ? u"；重新读取后又试了" + Number(static_cast<unsigned>(f.tries - 1)) + u"次，每次都是如此。" : std::u16string(u"。")) +
             u"\n\n请稍后再试。\n\n本程序没有改动Hosts文件。";
    case Kind::TooLarge:
      return head + u"这个文件超过了2 GiB（" + Number(platform::kLargestFile) +
             u"字节），比本程序能读取的最大文件还大，不会是Hosts文件。\n\n本程序没有读取它，也没有写入任何内容。";
    case Kind::None:
      break;
  }
  return std::u16string();
}

// The text of a failure box, which names the file by its whole path.
std::u16string FailureText(HostsFailure f) {
  f.path = platform::FullPath(f.path);
  if (f.error.refusal.kind != platform::Refusal::Kind::None) return RefusalText(f);
  const std::u16string reason = Reason(f.error);
  switch (f.kind) {
    case HostsFailure::Kind::Read:
      return u"无法读取Hosts文件：\n" + f.path + u"\n\n" + reason;
    case HostsFailure::Kind::Write: {
      if (f.error.written)
        return u"Hosts文件已写入新的内容：\n" + f.path + u"\n\n但写入之后出了问题：" + reason +
               u"\n\n另一个程序在这次写入时追加到Hosts文件的内容可能没有保留下来，请检查Hosts文件。";
      std::u16string text = u"无法写入Hosts文件：\n" + f.path + u"\n\n" + reason;
      if (f.error.readOnly)
        text += u"\n\nHosts文件被设为只读。";
      else if (f.error.denied)
        text += u"\n\n修改Hosts文件需要管理员权限（Linux上为root权限）。";
      return text + u"\n\nHosts文件保持原样。";
    }
    case HostsFailure::Kind::Backup:
      return u"写入前无法保存Hosts文件原来的内容：\n" + f.path + u"\n\n" + reason +
             u"\n\n没有这份备份就不写入，Hosts文件保持原样。";
    case HostsFailure::Kind::Changed:
      if (f.error.code != 0)
        return u"写入后无法读回Hosts文件：\n" + f.path + u"\n\n" + reason + u"\n\n请检查Hosts文件。";
      return u"写入后读回的Hosts文件与写入的内容不同：\n" + f.path +
             u"\n\n可能是另一个程序（例如安全软件）修改了它，或阻止了这次修改。请检查Hosts文件。";
    case HostsFailure::Kind::Unrepresentable:
      return u"无法写入Hosts文件：\n" + f.path + u"\n\n第" + Number(f.line) + u"行第" + Number(f.column) +
             u"列的字符“" + platform::UnitsOf(f.character) + u"”（U+" + Number(f.character, 16, 4) + u"）无法用系统代码页" +
             Number(platform::AnsiCodePage()) + u"表示，请删除或替换它。\n\nHosts文件保持原样。";
  }
  return std::u16string();
}

// Shows the wait pointer for as long as it lives.
class Busy {
 public:
  explicit Busy(MainView& view) : view_(view) { view_.SetBusy(true); }
  ~Busy() { view_.SetBusy(false); }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  MainView& view_;
};

}  // namespace

const ui::FormSpec& frmMain::Spec() { return kForm; }

std::u16string frmMain::CommandLineRefused(const platform::Error& error) {
  using Kind = platform::Launch::Kind;
  const Kind kind = error.launch.kind;
  return std::u16string(kind == Kind::NotAnArgument ? u"Quelbrin 不接受命令行参数：" : u"Quelbrin 无法启动：") +
         u"\n\n" + LaunchReason(error);
}

frmMain::frmMain(MainView& view, platform::Files& files, platform::NameCache& nameCache,
                 platform::Elevation& elevation, const platform::Environment& environment)
    : view_(view), files_(files), nameCache_(nameCache), elevation_(elevation), environment_(environment) {}

frmMain::~frmMain() = default;

bool frmMain::Form_Load() {
  view_.ShowForm();  // on the screen before any file work starts
  return ShowHostsFile();
}

clsHosts* frmMain::Hosts(std::optional<bool>* shown) {
  if (shown) shown->reset();
  if (!hosts_) {
    bool loaded = false;
    {
      Busy busy(view_);
      hosts_ = std::make_unique<clsHosts>(elevated_, nameCache_, environment_, clsHosts::TidyWrite::Later);
      // The box shows the tidied file while it is written, which the next
      // read would find there.
      loaded = hosts_->TidyWaits() && LoadTidied();
    }
    const HostsStatus created = hosts_->Creation();
    if (!created && created.error().kind == HostsFailure::Kind::Read) {
      hosts_.reset();  // no store without a file: the program ends
      ShowFailure(created.error());
      return nullptr;
    }
    bool showing = true;
    if (loaded && created) {
      shownFrom_ = hosts_->FileSeen();
    } else if (loaded) {
      showing = ShowHostsFile();  // not written: the file as it is, while a box tells why
    }
    const Outcome outcome =
        OfferWriteAnyway(created, [this](platform::WriteMode mode) { return hosts_->TidyAgain(mode); });
    TellFailure(outcome, u"写入失败！");
    // Where the user had it written after all, the caller shows it afresh.
    if (shown && loaded && (created || !outcome.status)) *shown = showing;
  }
  return hosts_.get();
}

bool frmMain::ShowHostsFile() {
  std::optional<bool> started;
  clsHosts* store = Hosts(&started);
  if (!store) return false;
  if (started) return *started;
  HostsStatus shown = [&]() -> HostsStatus {
    Busy busy(view_);
    std::optional<std::u16string> tidied = store->TidiedText();
    HostsText read = tidied ? HostsText(std::move(*tidied)) : store->HostContent();
    if (!read) return read.error();
    ShowText(read.value());
    store->Recycle(std::move(read).value());
    shownFrom_ = store->FileSeen();
    return platform::Done{};
  }();
  if (!shown) ShowFailure(shown.error());
  return shown.ok();
}

bool frmMain::LoadTidied() {
  HostsStatus read{platform::Done{}};
  // Where the tidy-up changed something, the file is written once it is
  // read, while the box takes the last pieces.
  try {
    view_.LoadHostsText(
        [&](const MainView::Sink& sink, const MainView::Expect& expect) {
          platform::AnsiToUtf8 maker(sink);
          read = hosts_->ShowTidied([&](std::uint64_t length) { expect(static_cast<std::size_t>(length)); },
                                    [&](std::string_view piece) { maker.Feed(piece); });
          maker.Finish();
        },
        [this] { hosts_->WriteTidied(); });  // nothing where nothing is due
  } catch (...) {
    hosts_->AbandonTidied();
    throw;
  }
  if (!read) {
    view_.ReplaceHostsText(0, view_.HostsText().size(), {});
    return false;
  }
  if (hosts_->MarkerDue()) {
    // From the last, so that each place still stands where it was found.
    const std::vector<std::size_t> places = hosts::MarkerPlaces(view_.HostsText());
    for (auto at = places.rbegin(); at != places.rend(); ++at) view_.ReplaceHostsText(*at, *at, hosts::kMarker);
    view_.HostsCaretToEnd();
  }
  return true;
}

void frmMain::ShowText(const std::u16string& text) {
  // Only what differs from what the box shows is replaced, a piece at a
  // time, so that a large file needs no second copy of its UTF-8; where all
  // of it differs, the box is filled anew.
  const ui::BoxChange change = ui::ChangeBetween(view_.HostsText(), text);
  constexpr std::size_t kPiece = std::size_t(1) << 20;  // units
  const std::u16string_view middle = std::u16string_view(text).substr(change.textFrom, change.textTo - change.textFrom);
  const auto pieces = [&](const MainView::Sink& sink) {
    std::string piece;  // one buffer for every piece
    for (std::size_t i = change.textFrom; i < change.textTo;) {
      std::size_t end = std::min(change.textTo, i + kPiece);
      if (end < change.textTo && platform::PairAt(text, end - 1)) --end;  // not inside a pair
      platform::ToUtf8(text, i, end, piece);
      sink(piece);
      i = end;
    }
  };
  std::size_t at = change.from, to = change.to;
  if (middle.size() > kPiece && at == 0 && to == view_.HostsText().size()) {
    view_.LoadHostsText([&](const MainView::Sink& sink, const MainView::Expect& expect) {
      expect(platform::Utf8SizeAtMost(middle));
      pieces(sink);
    });
    return;
  }
  if (middle.size() > kPiece) view_.ReserveHostsText(view_.HostsText().size() - (to - at) + platform::Utf8SizeAtMost(middle));
  if (middle.empty()) view_.ReplaceHostsText(at, to, {});
  pieces([&](std::string_view piece) {
    view_.ReplaceHostsText(at, to, piece);
    at += piece.size();
    to = at;
  });
  view_.HostsCaretToEnd();
}

bool frmMain::ShowLastEdit() {
  const std::optional<hosts::EndEdit>& edit = hosts_->LastEdit();
  if (!edit || view_.HostsEdited()) return false;
  const std::optional<std::vector<ui::BoxSplice>> splices = ui::SplicesInBox(view_.HostsText(), *edit);
  if (!splices) return false;
  for (auto s = splices->rbegin(); s != splices->rend(); ++s) view_.ReplaceHostsText(s->from, s->to, s->utf8);
  view_.HostsCaretToEnd();
  shownFrom_ = hosts_->FileSeen();
  return true;
}

frmMain::Outcome frmMain::OfferWriteAnyway(HostsStatus outcome, const Command& again) {
  // Refused for lack of rights: the helper with them can do it.
  const bool denied = !outcome && outcome.error().kind == HostsFailure::Kind::Write && outcome.error().error.denied &&
                      !outcome.error().error.readOnly;
  if (denied && !elevation_.IsAdministrator() && !elevated_.ThroughHelper()) {
    constexpr std::u16string_view kWriteAsAdministrator[] = {u"以管理员身份写入"};
    const std::u16string text = FailureText(outcome.error()) +
                                u"\n\n选择“以管理员身份写入”，将请求管理员授权，由一个不带窗口的小程序以管理员权限"
                                u"写入系统的Hosts文件：这一次，以及本程序这次运行中以后的每一次。";
    if (view_.Message(MainView::Box::Warning, text, kWriteAsAdministrator) != 1 || !StartHelper())
      return {std::move(outcome), true};
    HostsStatus through = [&] {
      Busy busy(view_);
      return again(platform::WriteMode::Normal);
    }();
    return OfferWriteAnyway(std::move(through), again);
  }
  const bool readOnly = !outcome && outcome.error().kind == HostsFailure::Kind::Write && outcome.error().error.readOnly;
  if (!readOnly) return {std::move(outcome)};
  // A question: "取消", which leaves the file as it is, is what Enter and
  // Esc answer.
  constexpr std::u16string_view kChoices[] = {u"仍然写入", u"取消"};
  const std::u16string text = FailureText(outcome.error()) +
                              u"\n\n选择“仍然写入”，将为这次写入去掉它的只读属性，写入后再恢复；选择“取消”，不写入。";
  if (view_.Message(MainView::Box::Question, text, kChoices) != 1) return {std::move(outcome), true};
  Busy busy(view_);
  return {again(platform::WriteMode::EvenIfReadOnly)};
}

void frmMain::TellFailure(const Outcome& outcome, std::u16string_view failed) {
  if (outcome.status) return;
  ShowMsg(failed);
  if (!outcome.told) ShowFailure(outcome.status.error());
}

void frmMain::RunCommand(const Command& command, std::u16string_view done, std::u16string_view failed, bool reload) {
  HostsStatus first = [&] {
    Busy busy(view_);
    return command(platform::WriteMode::Normal);
  }();
  EndCommand(std::move(first), command, done, failed, reload);
}

void frmMain::EndCommand(HostsStatus first, const Command& command, std::u16string_view done,
                         std::u16string_view failed, bool reload) {
  const Outcome outcome = OfferWriteAnyway(std::move(first), command);
  if (reload && (outcome.status || outcome.status.error().kind != HostsFailure::Kind::Read) &&
      !(outcome.status && ShowLastEdit()))
    ShowHostsFile();
  if (outcome.status) ShowMsg(done);
  // A write that failed only once the file held the new content happened:
  // the box says what failed after it.
  const bool happened = !outcome.status && outcome.status.error().kind == HostsFailure::Kind::Write &&
                        outcome.status.error().error.written;
  TellFailure(outcome, happened ? done : failed);
}

void frmMain::RunOnHost(HostsStatus (clsHosts::*command)(std::u16string_view, platform::WriteMode),
                        std::u16string_view done, std::u16string_view failed) {
  clsHosts* store = Hosts();
  if (!store) return;
  const std::u16string host = view_.Text(frmMainId::Text1);
  RunCommand([&](platform::WriteMode mode) { return (store->*command)(host, mode); }, done, failed, true);
}

void frmMain::Command1_Click() { RunOnHost(&clsHosts::AddHost, u"屏蔽完毕！", u"屏蔽失败！"); }

void frmMain::Command2_Click() { RunOnHost(&clsHosts::RemoveHost, u"移除完毕！", u"移除失败！"); }

void frmMain::Command3_Click() {
  clsHosts* store = Hosts();
  if (!store) return;
  const auto written = [this, store](HostsStatus status) {
    if (status) shownFrom_ = store->FileSeen();  // the box's text is the file's now
    return status;
  };
  // Mostly the write starts at once, the look at whether the file still
  // holds what the box was filled from beside it; the new file takes the
  // old one's place only where it does.
  if (shownFrom_) {
    std::optional<HostsStatus> first;
    {
      Busy busy(view_);
      first = store->WriteLooking(view_.HostsText(), *shownFrom_);
    }
    if (first) {
      EndCommand(
          written(std::move(*first)),
          [&](platform::WriteMode mode) { return written(store->SetHostContentUtf8(view_.HostsText(), mode)); },
          u"写入完毕！", u"写入失败！", false);
      return;
    }
  }
  // Otherwise in two steps, nothing written before the second: the file is
  // read afresh, to see that it still holds what the box was filled from, on
  // a thread of its own while the box's text is looked through for
  // characters without a form in the code page; asked where it does not,
  // the user may have it written all the same. Its bytes are made as they
  // are written.
  std::optional<platform::Result<bool, HostsFailure>> same;
  HostsStatus prepared = platform::Done{};
  {
    Busy busy(view_);
    const auto prepare = [&] { prepared = store->PrepareHostContentUtf8(view_.HostsText()); };
    if (shownFrom_)
      ui::RunBeside([&] { same.emplace(store->StillHolds(*shownFrom_)); }, prepare);
    else
      prepare();
  }
  if (same && !MayWriteOver(*store, *same)) return;
  RunCommand(
      [&](platform::WriteMode mode) {
        return written(prepared ? store->WritePrepared(view_.HostsText(), mode) : prepared);
      },
      u"写入完毕！", u"写入失败！", false);
}

bool frmMain::MayWriteOver(clsHosts& store, const platform::Result<bool, HostsFailure>& same) {
  if (same && same.value()) return true;
  // Another program changed the file (or took it away) after the box was
  // filled from it: written over unasked, its change would be lost.
  const std::u16string path = platform::FullPath(store.Path());
  std::u16string text;
  if (same)
    text = u"Hosts文件在上次显示之后已被其他程序修改：\n" + path + u"\n\n";
  else
    text = u"Hosts文件在上次显示之后已无法读取：\n" + path + u"\n\n" + Reason(same.error().error) + u"\n\n";
  // A short line for each choice: the box breaks a longer line anywhere,
  // within a button's caption too.
  text += u"“仍然写入”：用上面的内容覆盖Hosts文件；\n“重新显示”：放弃上面的改动，显示文件现在的内容。";
  constexpr std::u16string_view kChoices[] = {u"仍然写入", u"重新显示", u"取消"};
  switch (view_.Message(MainView::Box::Question, text, kChoices)) {
    case 1:
      return true;
    case 2:
      ShowHostsFile();
      return false;
    default:
      return false;  // nothing changes
  }
}

void frmMain::Command4_Click() { ShowHostsFile(); }

void frmMain::Command5_Click() { view_.ShowAbout(); }

void frmMain::Timer1_Timer() {
  if (!waiting_) HideMsg();
}

void frmMain::HideMsg() {
  view_.SetCaption(frmMainId::lblMsg, u"");
  view_.SetVisible(frmMainId::lblMsg, false);
}

void frmMain::ShowMsg(std::u16string_view M) {
  view_.SetVisible(frmMainId::lblMsg, true);
  view_.SetCaption(frmMainId::lblMsg, M);
  view_.StartTimer(frmMainId::Timer1, kTimer1Interval);
}

void frmMain::ShowFailure(const HostsFailure& f) {
  view_.Message(f.kind == HostsFailure::Kind::Read ? MainView::Box::Error : MainView::Box::Warning, FailureText(f));
}

bool frmMain::StartHelper() {
  // The prompt waits for the administrator: the window says so until the
  // helper is ready or the prompt has gone, and takes no command meanwhile.
  waiting_ = true;
  view_.SetVisible(frmMainId::lblMsg, true);
  view_.SetCaption(frmMainId::lblMsg, kWaitingMsg);
  std::optional<platform::ElevationStatus> started;
  {
    Busy busy(view_);
    const std::uintptr_t owner = view_.WindowHandle();
    try {
      view_.RunWhileWaiting([&] { started = elevated_.StartHelper(owner); });
    } catch (...) {
      // For the window's guard, which shows it: the window stops waiting.
      waiting_ = false;
      HideMsg();
      throw;
    }
  }
  waiting_ = false;
  HideMsg();
  if (*started) return true;
  // Declined at the prompt: the window simply goes on.
  if (started->error().kind == platform::ElevationFailure::Kind::Unavailable)
    view_.Message(MainView::Box::Warning, u"无法以管理员身份写入：\n" + LaunchReason(started->error().error));
  return false;
}

void frmMain::Form_Unload() { hosts_.reset(); }

void frmMain::FindOpen() {
  const std::string_view text = view_.HostsText();
  const MainView::Selection sel = view_.HostsSelection();
  const std::string_view selected = text.substr(std::min(sel.start, text.size()), sel.end - sel.start);
  if (!selected.empty() && selected.find_first_of("\r\n") == std::string_view::npos)
    view_.ShowFind(platform::FromUtf8(selected));
  else
    view_.ShowFind(view_.Text(frmMainId::Text1));
}

void frmMain::FindAgain(bool down) {
  if (lastFind_.what.empty()) {
    FindOpen();
    return;
  }
  FindRequest request = lastFind_;
  request.down = down;
  Find(request);
}

void frmMain::FindNext(FindRequest request) {
  lastFind_ = std::move(request);
  Find(lastFind_);
}

void frmMain::Find(const FindRequest& request) {
  const std::string what = platform::ToUtf8(request.what);
  const std::string_view text = view_.HostsText();
  const MainView::Selection sel = view_.HostsSelection();
  std::optional<std::size_t> hit =
      ui::FindText(text, what, request.down ? sel.end : sel.start, request.down, request.matchCase);
  bool wrapped = false;
  if (!hit) {
    hit = ui::FindText(text, what, request.down ? 0 : text.size(), request.down, request.matchCase);
    wrapped = hit.has_value();
  }
  if (!hit) {
    view_.Message(MainView::Box::Information, u"找不到“" + request.what + u"”");
    return;
  }
  view_.HostsSelect(*hit, *hit + what.size());
  if (wrapped) ShowMsg(request.down ? u"已从开头找起" : u"已从末尾找起");
}
