// The find window's behaviour, the same on every system: a small modeless
// window, as Windows' own text tools have it, that finds a text in the hosts
// box as it stands, unsaved edits included, and changes nothing.
#pragma once

#include <string>
#include <string_view>

#include "ui/form.h"

// The find window's controls, by ID.
namespace frmFindId {
enum : int {
  Label1 = 3001,
  Text1,
  Command1,
  Command2,
  Check1,
  Frame1,
  Option1,
  Option2,
};
}  // namespace frmFindId

// What the behaviour asks of the window.
class FindView {
 public:
  virtual ~FindView() = default;
  virtual std::u16string Text(int id) const = 0;
  virtual void SetText(int id, std::u16string_view text) = 0;
  virtual bool Checked(int id) const = 0;
  virtual void SetChecked(int id, bool checked) = 0;
  virtual void SetEnabled(int id, bool enabled) = 0;
  // Closes and unloads the window.
  virtual void Close() = 0;
};

// What to find, and how: kept by the main window from one search to the
// next.
struct FindRequest {
  std::u16string what;
  bool matchCase = false;
  bool down = true;
};

// What the find window finds in: the main window's hosts box, which keeps
// the last request from one find window to the next.
class FindTarget {
 public:
  // The last request, or an empty one where there was none yet.
  virtual const FindRequest& LastFind() const = 0;
  // Finds as `request` says, from the caret, and remembers the request.
  virtual void FindNext(FindRequest request) = 0;
  // The last request again, downwards or upwards (F3, Shift+F3).
  virtual void FindAgain(bool down) = 0;

 protected:
  ~FindTarget() = default;
};

class frmFind {
 public:
  static const ui::FormSpec& Spec();

  frmFind(FindView& view, FindTarget& target);

  // Fills in the text sought and the last search's settings.
  void Form_Load(std::u16string_view what);
  void Text1_Change();
  void Command1_Click();  // find next
  void Command2_Click();  // cancel

 private:
  FindView& view_;
  FindTarget& target_;
};
