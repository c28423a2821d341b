// The hosts box is a Scintilla editor on every system (QScintilla with Qt,
// Scintilla's own control on Windows), set up to look and behave like a
// plain multi-line text box: no margins, no colouring, no line wrap, both
// scroll bars, CR LF line ends, tab stops every eight average characters,
// none of an editor's line commands, and a document without style bytes, so
// that a large file needs no second buffer of its size. Both take the same messages; this is
// the one place that sends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ui {

class ScintillaBox {
 public:
  virtual ~ScintillaBox() = default;

  // Sends one of Scintilla's messages to the control.
  virtual std::intptr_t Send(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) = 0;

  // The set-up that makes the control a plain text box; the binding adds the
  // font and colours of its system's text boxes.
  void SetUpAsTextBox();
  // Tab stops every eight average characters of the box's font, as a plain
  // text box has them, for a font whose average character is
  // `averageWidth` pixels wide as the system measures it. Scintilla counts
  // tab stops in blanks: the nearest whole number of blanks of the font.
  // For the binding, once the font is set.
  void SetTabStops(int averageWidth);

  // Replaces the bytes [from, to) of the text by `bytes`, as UTF-8, without
  // change notices, leaving no undo history; SetUtf8 replaces it all.
  void Replace(std::size_t from, std::size_t to, std::string_view bytes);
  // Makes room for a text of `bytes` in all.
  void Reserve(std::size_t bytes);
  void SetUtf8(std::string_view bytes);
  // The whole text as the control holds it; valid until it next changes.
  std::string_view Utf8();
  // Puts the caret after the last character and scrolls there.
  void CaretToEnd();
  // Types a TAB at the caret, over the selection.
  void TypeTab();
  // The selection, as byte offsets (start <= end); selecting scrolls the
  // selection into view and leaves the caret at its end.
  std::size_t SelectionStart();
  std::size_t SelectionEnd();
  void Select(std::size_t start, std::size_t end);

  // What a screen reader asks of the text. It counts in UTF-16 units:
  // Utf16Of turns a byte position into units, PositionOfUtf16 units into a
  // byte position (at most the text's length). The first of them makes an
  // index of the lines in units, which the box keeps from then on, so that
  // each costs at most a line's length, not the text's.
  std::size_t Utf16Of(std::size_t position);
  std::size_t PositionOfUtf16(std::size_t units);
  std::size_t Length();
  std::size_t Caret();
  void SetCaret(std::size_t position);
  // The lines: the line of a position, how many there are, and where one
  // starts (for the line after the last, the text's length).
  std::size_t LineOf(std::size_t position);
  std::size_t LineCount();
  std::size_t LineStart(std::size_t line);
  // An edit as a user makes it, which can be undone: the bytes [from, to)
  // replaced by `utf8`.
  void Edit(std::size_t from, std::size_t to, std::string_view utf8);
  // Where the character at `position` is drawn, in the control's pixels; the
  // position of the character drawn at a point, or -1 for none.
  struct Place {
    int x, y, width, height;
  };
  Place PlaceOf(std::size_t position);
  std::intptr_t PositionAt(int x, int y);
  void ScrollTo(std::size_t start, std::size_t end);

  // The context menu of a text box, in the order shown; a separator has no
  // label.
  struct MenuItem {
    std::u16string_view label;
    unsigned command;  // the message that carries it out
  };
  static std::span<const MenuItem> ContextMenu();
  // Whether a menu item can be chosen now.
  bool CanDo(unsigned command);
  void Do(unsigned command);

 private:
  void KeepUtf16Index();

  std::size_t room_ = 0;  // the buffer's size as last asked for
  bool utf16Index_ = false;
};

}  // namespace ui
