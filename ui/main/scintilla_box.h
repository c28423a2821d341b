// The hosts box is a Scintilla editor on every system (QScintilla with Qt,
// Scintilla's own control on Windows), set up to look and behave like a
// plain multi-line text box: no margins, no colouring, no line wrap, both
// scroll bars, CR LF line ends, TABs eight columns wide, none of an editor's
// line commands, and a document without style bytes, so that a large file
// needs no second buffer of its size. Both take the same messages; this is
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

  // Replaces the bytes [from, to) of the text by `bytes`, as UTF-8, without
  // change notices, leaving no undo history; SetUtf8 replaces it all.
  void Replace(std::size_t from, std::size_t to, std::string_view bytes);
  // Makes room for a text of `bytes` in all.
  void Reserve(std::size_t bytes);
  void SetUtf8(std::string_view bytes);
  // The whole text as the control holds it; valid until it next changes.
  std::string_view Utf8();
  // Whether the text was edited since Replace or SetUtf8 last set it.
  bool Edited();
  // Puts the caret after the last character and scrolls there.
  void CaretToEnd();
  // Types a TAB at the caret, over the selection.
  void TypeTab();
  // The selection, as byte offsets (start <= end); selecting scrolls the
  // selection into view and leaves the caret at its end.
  std::size_t SelectionStart();
  std::size_t SelectionEnd();
  void Select(std::size_t start, std::size_t end);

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
  std::size_t room_ = 0;  // the buffer's size as last asked for
};

}  // namespace ui
