// Finding in the hosts box: frmMain's part of the find window's work.
#include "ui/main/frmMain.h"

#include <algorithm>
#include <string>

#include "text/utf8.h"
#include "ui/main/find_text.h"

void frmMain::FindOpen() {
  const std::string_view text = view_.HostsText();
  const MainView::Selection sel = view_.HostsSelection();
  // The start is clamped because substr throws when it lies past the end; a count that runs over
  // is simply cut short.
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
  // A copy, so that searching the other way leaves the remembered direction as it was.
  FindRequest request = lastFind_;
  request.down = down;
  Find(request);
}

void frmMain::FindNext(FindRequest request) {
  lastFind_ = std::move(request);
  Find(lastFind_);
}

void frmMain::Find(const FindRequest& request) {
  // In UTF-8 like the box's text, so that hit and length are byte offsets, as HostsSelect takes
  // them.
  const std::string what = platform::ToUtf8(request.what);
  const std::string_view text = view_.HostsText();
  const MainView::Selection sel = view_.HostsSelection();
  // Starting at the selection's far edge steps past the current hit: with bytes 10 to 14 selected,
  // down starts at 14, up at 10.
  std::optional<std::size_t> hit =
      ui::FindText(text, what, request.down ? sel.end : sel.start, request.down, request.matchCase);
  bool wrapped = false;
  if (!hit) {
    // This pass covers the whole text, so it may come back to the hit already selected.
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
