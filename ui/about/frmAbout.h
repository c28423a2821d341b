// The About dialog's behaviour, the same on every system: the program's
// name, version and author, and three links. Its identity texts are kept
// encoded and decoded as it loads.
//
// It holds no widget: it drives the dialog through AboutView, which the Qt
// and the Win32 bindings implement on real controls, and the tests on a fake.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "ui/form.h"

// The dialog's controls, by ID.
namespace frmAboutId {
enum : int {
  Image1 = 2001,
  Label1,
  Label2,
  Command1,
  Label3,
  Label4,
  Label5,
  Label6,
  Label7,
  Label8,
  Label9,
};
}  // namespace frmAboutId

// What the behaviour asks of the dialog.
class AboutView {
 public:
  virtual ~AboutView() = default;
  // Gives the dialog the main window's icon.
  virtual void UseMainWindowIcon() = 0;
  // Gives control `to` the mouse cursor that control `from` holds.
  virtual void ShareCursor(int from, int to) = 0;
  // Sets a label's caption; the label sizes itself to it.
  virtual void SetCaption(int id, std::u16string_view caption) = 0;
  virtual std::u16string Caption(int id) const = 0;
  // The dialog's own window, as the shell takes an owner window.
  virtual std::uintptr_t WindowHandle() const = 0;
  // Closes and unloads the dialog.
  virtual void Close() = 0;
  // Shows `text` in a message box over the dialog, and returns once it is
  // closed.
  virtual void ShowMessage(std::u16string_view text) = 0;
};

class frmAbout {
 public:
  // The dialog: its caption, size and controls. The links (Kind::Link) are
  // drawn in kLinkBlue in the face below, and Label4 holds the hand pointer.
  static const ui::FormSpec& Spec();
  static constexpr std::u16string_view kLinkFace = u"宋体";  // SimSun
  static constexpr int kLinkPoints = 9;
  static constexpr int kLinkCharset = 134;  // GB2312_CHARSET

  frmAbout(AboutView& view, platform::Shell& shell = platform::SystemShell());

  void Form_Load();
  void Label4_Click();
  void Label6_Click();
  void Label8_Click();
  void Command1_Click();

 private:
  // The box's text where a link was not opened because only the desktop's
  // shell may open it for a window with administrator rights, and it could
  // not (Launch::Kind::NoDesktopShell).
  static std::u16string NotOpenedText(const platform::Error& error);

  // Hands an address to the shell. When nothing opens it, nothing is shown,
  // but where a window with administrator rights could not have it opened
  // without them: a box says so.
  void Open(std::u16string_view address, std::uintptr_t owner, platform::Shell::Operation operation);

  AboutView& view_;
  platform::Shell& shell_;
};
