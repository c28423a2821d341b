#include "ui/main/frmMain.h"

#include <algorithm>
#include <optional>
#include <string>

#include "text/codepage.h"
#include "platform/paths.h"
#include "text/utf16.h"
#include "text/utf8.h"
#include "store/start_up.h"
#include "ui/main/box_change.h"
#include "ui/main/failure_text.h"

namespace {

using ui::ControlSpec;
using ui::ErrorReason;
using ui::FailureText;
using ui::LaunchReason;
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

clsHosts* frmMain::Hosts(std::optional<bool>* shown, std::optional<std::u16string>* tidied) {
  if (shown) shown->reset();
  if (hosts_) return hosts_.get();
  bool loaded = false;
  std::optional<HostsStartUp> start;
  {
    Busy busy(view_);
    start.emplace(elevated_, nameCache_, environment_);
    hosts_ = start->TakeStore();
    // The box shows the tidied file while it is written, which the next
    // read would find there.
    loaded = start->TidyWaits() && LoadTidied(*start);
  }
  const HostsStatus created = hosts_->Creation();
  if (!created && created.error().kind == HostsFailure::Kind::Read) {
    start.reset();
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
  const Outcome outcome = OfferWriteAnyway(
      created, [this](platform::WriteMode mode) { return HostsStartUp::TidyAgain(*hosts_, mode); });
  TellFailure(outcome, u"写入失败！");
  // Where the user had it written after all, the caller shows it afresh.
  if (shown && loaded && (created || !outcome.status)) *shown = showing;
  if (tidied) *tidied = start->TidiedText();
  return hosts_.get();
}

bool frmMain::ShowHostsFile() {
  std::optional<bool> started;
  std::optional<std::u16string> tidied;
  clsHosts* store = Hosts(&started, &tidied);
  if (!store) return false;
  if (started) return *started;
  HostsStatus shown = [&]() -> HostsStatus {
    Busy busy(view_);
    HostsText read = tidied ? HostsText(std::move(*tidied)) : store->HostContent();
    if (!read) return read.error();
    ShowText(read.value());
    store->ReuseMemoryOf(std::move(read).value());
    shownFrom_ = store->FileSeen();
    return platform::Done{};
  }();
  if (!shown) ShowFailure(shown.error());
  return shown.ok();
}

bool frmMain::LoadTidied(HostsStartUp& start) {
  HostsStatus read{platform::Done{}};
  // Where the tidy-up changed something, the file is written once it is
  // read, while the box takes the last pieces.
  try {
    view_.LoadHostsText(
        [&](const MainView::Sink& sink, const MainView::Expect& expect) {
          platform::AnsiToUtf8 maker(sink);
          read = start.ShowTidied([&](std::uint64_t length) { expect(static_cast<std::size_t>(length)); },
                                  [&](std::string_view piece) { maker.Feed(piece); });
          maker.Finish();
        },
        [&start] { start.WriteTidied(); });  // nothing where nothing is due
  } catch (...) {
    start.AbandonTidied();
    throw;
  }
  if (!read) {
    view_.ReplaceHostsText(0, view_.HostsText().size(), {});
    return false;
  }
  if (start.MarkerDue()) {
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
  // Only over the file the box was filled from, unless the user says to
  // write all the same; tried again over the file as the look saw it.
  const Command write = [&](platform::WriteMode mode) {
    return WrittenFromBox(*store, store->SetHostContent({view_.HostsText()}, mode));
  };
  std::optional<platform::Result<bool, HostsFailure>> notAsShown;
  HostsStatus first = [&] {
    Busy busy(view_);
    const clsHosts::Utf8Text text{view_.HostsText(), shownFrom_ ? &*shownFrom_ : nullptr, &notAsShown};
    return WrittenFromBox(*store, store->SetHostContent(text));
  }();
  if (!notAsShown) {
    EndCommand(std::move(first), write, u"写入完毕！", u"写入失败！", false);
  } else if (MayWriteOver(*store, *notAsShown)) {
    RunCommand(write, u"写入完毕！", u"写入失败！", false);
  }
}

HostsStatus frmMain::WrittenFromBox(clsHosts& store, HostsStatus status) {
  if (status) shownFrom_ = store.FileSeen();  // the box's text is the file's now
  return status;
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
    text = u"Hosts文件在上次显示之后已无法读取：\n" + path + u"\n\n" + ErrorReason(same.error().error) + u"\n\n";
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
