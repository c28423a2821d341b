#include "ui/main/frmFind.h"

namespace {

using ui::ControlSpec;
using ui::Kind;
using ui::kNoTab;
namespace id = frmFindId;

constexpr ControlSpec kControls[] = {
    {id::Label1, "Label1", Kind::Label, {90, 195, 1050, 180}, 0, u"查找内容"},
    {id::Text1, "Text1", Kind::TextBox, {1170, 150, 2940, 285}, 1, u"", u"查找内容"},
    {id::Check1, "Check1", Kind::CheckBox, {90, 1020, 1830, 285}, 2, u"区分大小写"},
    {id::Frame1, "Frame1", Kind::Frame, {2160, 570, 1950, 675}, 3, u"方向"},
    {id::Option1, "Option1", Kind::OptionButton, {2280, 870, 825, 255}, 4, u"向上"},
    {id::Option2, "Option2", Kind::OptionButton, {3165, 870, 825, 255}, 5, u"向下"},
    {id::Command1, "Command1", Kind::Button, {4275, 120, 1215, 345}, 6, u"查找下一个"},
    {id::Command2, "Command2", Kind::Button, {4275, 555, 1215, 345}, 7, u"取消"},
};

constexpr ui::FormSpec kForm{"frmFind", u"查找", 5595, 1425, false, kControls};

}  // namespace

const ui::FormSpec& frmFind::Spec() { return kForm; }

frmFind::frmFind(FindView& view, FindTarget& target) : view_(view), target_(target) {}

void frmFind::Form_Load(std::u16string_view what) {
  const FindRequest& last = target_.LastFind();
  view_.SetText(id::Text1, what);
  view_.SetChecked(id::Check1, last.matchCase);
  view_.SetChecked(id::Option1, !last.down);
  view_.SetChecked(id::Option2, last.down);
  Text1_Change();
}

void frmFind::Text1_Change() { view_.SetEnabled(id::Command1, !view_.Text(id::Text1).empty()); }

void frmFind::Command1_Click() {
  FindRequest request{view_.Text(id::Text1), view_.Checked(id::Check1), !view_.Checked(id::Option1)};
  if (request.what.empty()) return;
  target_.FindNext(std::move(request));
}

void frmFind::Command2_Click() { view_.Close(); }
