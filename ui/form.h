// What every form is made of, whatever the toolkit that shows it: a table of
// controls laid out in twips, a tab order and captions. Each form's own
// header holds its table; the Qt and the Win32 bindings create real controls
// from it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ui {

// Twips: 1440 to the logical inch, so 15 to a pixel at 96 dots per inch and
// 10 at 144.
constexpr int kTwipsPerInch = 1440;

// Pixels for a length in twips at `dpi` dots per inch, to the nearest pixel.
constexpr int PixelsOf(int twips, int dpi) { return (twips * dpi + kTwipsPerInch / 2) / kTwipsPerInch; }

enum class Kind {
  TextBox,   // a single-line text box
  HostsBox,  // the large multi-line box with both scroll bars
  Button,
  Label,     // sizes itself to its text unless the table gives it room for several lines
  Link,      // a label drawn as a link, with the hand pointer over it
  Line,      // a divider; its place is the two end points
  Picture,   // the program's icon, stretched to the box, with a single border
  CheckBox,
  OptionButton,  // one of a group of radio buttons: the OptionButtons that follow a Frame
  Frame,     // a group box with a caption
};

// Left, top, width and height in twips; for a line, its end points
// x1, y1, x2, y2.
struct Twips {
  int left, top, width, height;
};

inline constexpr int kNoTab = -1;

struct ControlSpec {
  int id;                      // the control's ID, the same in both bindings
  std::string_view name;       // its name: the Qt objectName, the Win32 control ID's name
  Kind kind;
  Twips place;
  int tab;                     // its place in the tab order, from 0; kNoTab for none
  std::u16string_view caption; // as designed; empty for none
  // The name a screen reader gives the control, where its caption is not
  // that (a text box's text is its content); empty for none.
  std::u16string_view accessibleName = {};
};

struct FormSpec {
  std::string_view name;
  std::u16string_view caption;
  int width, height;  // the client area, in twips
  bool minimizeBox;   // neither form can be maximized or resized
  std::span<const ControlSpec> controls;
};

// The row of the table that describes control `id`, or nullptr.
constexpr const ControlSpec* Find(const FormSpec& form, int id) {
  for (const ControlSpec& c : form.controls)
    if (c.id == id) return &c;
  return nullptr;
}

// The caption of a message box's button that closes it, where the toolkit
// would word it itself in the language of the system: the program's texts
// are Chinese whatever that is.
inline constexpr std::u16string_view kOkCaption = u"确定";

// Colours as the Windows API gives them: 0x00BBGGRR.
using Colour = std::uint32_t;
constexpr Colour kLinkBlue = 0x00FF0000;

}  // namespace ui
