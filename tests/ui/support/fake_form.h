// Recording fakes of the windows: they hold what a real window would show
// and note, in a log shared with the fake files, what the form asked of them.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <new>
#include <map>
#include <string>
#include <vector>

#include "ui/about/frmAbout.h"
#include "ui/main/frmMain.h"

#include <gtest/gtest.h>

namespace test_support {

// Captions and texts as the table sets them at start.
inline std::map<int, std::u16string> CaptionsOf(const ui::FormSpec& form) {
  std::map<int, std::u16string> captions;
  for (const ui::ControlSpec& c : form.controls) captions[c.id] = std::u16string(c.caption);
  return captions;
}

class FakeMainView : public MainView {
 public:
  struct Box {
    MainView::Box kind;
    std::u16string text;
    std::vector<std::u16string> extra;
  };

  explicit FakeMainView(std::vector<std::string>* log) : captions(CaptionsOf(frmMain::Spec())), log_(*log) {
    for (const ui::ControlSpec& c : frmMain::Spec().controls) visible[c.id] = true;
  }

  void ShowForm() override {
    shown = true;
    log_.push_back("show");
  }
  std::u16string Text(int id) const override { return captions.at(id); }
  void SetCaption(int id, std::u16string_view caption) override { captions[id] = std::u16string(caption); }
  void SetVisible(int id, bool v) override { visible[id] = v; }
  void StartTimer(int id, int milliseconds) override {
    timer = id;
    interval = milliseconds;
    ++timerStarts;
  }
  void ReplaceHostsText(std::size_t from, std::size_t to, std::string_view utf8) override {
    box.replace(from, to - from, utf8);
    set = box;
    selStart = caret = 0;
    log_.push_back("box");
  }
  // Filled as the fill hands it on, the room it asked for noted; what runs
  // after it runs then. With `loadFails`, the box takes all and then throws,
  // as one that runs out of memory.
  void LoadHostsText(const Fill& fill, const std::function<void()>& after) override {
    std::string text;
    fill([&text](std::string_view piece) { text += piece; },
         [&](std::size_t bytes) {
           expected.push_back(bytes);
           text.reserve(bytes);
         });
    if (loadFails) throw std::bad_alloc();
    box = set = std::move(text);
    selStart = caret = box.size();
    log_.push_back("box");
    if (after) after();
  }
  bool HostsEdited() override { return box != set; }
  std::string_view HostsText() override { return box; }
  void ReserveHostsText(std::size_t bytes) override { box.reserve(bytes); }
  void HostsCaretToEnd() override { selStart = caret = box.size(); }
  Selection HostsSelection() override { return {std::min(selStart, caret), std::max(selStart, caret)}; }
  void HostsSelect(std::size_t start, std::size_t end) override {
    selStart = start;
    caret = end;
  }
  void SetBusy(bool busy) override {
    busyDepth += busy ? 1 : -1;
    if (busy) ++busySpells;
  }
  // The work runs at once; what the window showed meanwhile is noted.
  void RunWhileWaiting(const std::function<void()>& work) override {
    waits.push_back({captions.at(frmMainId::lblMsg), visible.at(frmMainId::lblMsg), busyDepth > 0});
    log_.push_back("wait");
    work();
  }
  int Message(MainView::Box kind, std::u16string_view text, std::span<const std::u16string_view> extra) override {
    boxes.push_back({kind, std::u16string(text), std::vector<std::u16string>(extra.begin(), extra.end())});
    log_.push_back("message");
    if (onMessage) onMessage();
    if (answers.empty()) return answer;
    const int given = answers.front();
    answers.pop_front();
    return given;
  }
  void ShowAbout() override {
    ++abouts;
    log_.push_back("about");
  }
  void ShowFind(std::u16string_view what) override { finds.push_back(std::u16string(what)); }
  std::uintptr_t WindowHandle() const override { return 0x4321; }

  // What the window holds.
  bool shown = false;
  std::map<int, std::u16string> captions;  // labels' captions and text boxes' texts
  std::map<int, bool> visible;
  std::string box;  // the hosts box, in UTF-8
  std::string set;  // what the form last set it to
  std::size_t caret = 0, selStart = 0;  // the selection runs from selStart to the caret
  int timer = 0, interval = 0, timerStarts = 0;
  int busyDepth = 0, busySpells = 0;
  std::vector<Box> boxes;
  std::vector<std::size_t> expected;  // each fill of the box anew: the room it asked for
  bool loadFails = false;
  struct Wait {
    std::u16string msg;
    bool msgVisible, busy;
  };
  std::vector<Wait> waits;  // what the window showed while each wait lasted
  std::deque<int> answers;  // the buttons the next message boxes are answered with, in turn
  int answer = 0;           // and every one after them
  std::function<void()> onMessage;  // what happens as a message box shows
  int abouts = 0;
  std::vector<std::u16string> finds;  // the texts the find window opened with

 private:
  std::vector<std::string>& log_;
};

class FakeAboutView : public AboutView {
 public:
  FakeAboutView() : captions(CaptionsOf(frmAbout::Spec())) { pointers[frmAboutId::Label4] = "hand"; }

  void UseMainWindowIcon() override { icon = "main"; }
  void ShareCursor(int from, int to) override { pointers[to] = pointers.at(from); }
  void SetCaption(int id, std::u16string_view caption) override {
    captions[id] = std::u16string(caption);
    order.push_back(id);
  }
  std::u16string Caption(int id) const override { return captions.at(id); }
  std::uintptr_t WindowHandle() const override { return 0x1234; }
  void Close() override { closed = true; }
  void ShowMessage(std::u16string_view text) override { messages.emplace_back(text); }

  std::string icon;
  std::map<int, std::string> pointers;
  std::map<int, std::u16string> captions;
  std::vector<int> order;  // the captions set, in turn
  std::vector<std::u16string> messages;  // the message boxes shown
  bool closed = false;
};

class FakeFindView : public FindView {
 public:
  FakeFindView() : texts(CaptionsOf(frmFind::Spec())) {}

  std::u16string Text(int id) const override { return texts.at(id); }
  void SetText(int id, std::u16string_view text) override { texts[id] = std::u16string(text); }
  bool Checked(int id) const override { return checked.count(id) && checked.at(id); }
  void SetChecked(int id, bool c) override { checked[id] = c; }
  void SetEnabled(int id, bool e) override { enabled[id] = e; }
  void Close() override { closed = true; }

  std::map<int, std::u16string> texts;
  std::map<int, bool> checked, enabled;
  bool closed = false;
};

}  // namespace test_support
