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

// The numbers of Scintilla's public interface that the box sends, each as
// X(our name, Scintilla's name, its number): the messages, then the values
// they take. Each binding checks every number against the Scintilla
// headers it builds with, at compile time.
#define QUELBRIN_SCINTILLA_NUMBERS(X)                                    \
  X(SciClearAll, SCI_CLEARALL, 2004)                                     \
  X(SciGetLength, SCI_GETLENGTH, 2006)                                   \
  X(SciSetUndoCollection, SCI_SETUNDOCOLLECTION, 2012)                   \
  X(SciSelectAll, SCI_SELECTALL, 2013)                                   \
  X(SciSetSavePoint, SCI_SETSAVEPOINT, 2014)                             \
  X(SciSetEolMode, SCI_SETEOLMODE, 2031)                                 \
  X(SciSetTabWidth, SCI_SETTABWIDTH, 2036)                               \
  X(SciSetCodePage, SCI_SETCODEPAGE, 2037)                               \
  X(SciClearCmdKey, SCI_CLEARCMDKEY, 2071)                               \
  X(SciSetUseTabs, SCI_SETUSETABS, 2124)                                 \
  X(SciSetHScrollBar, SCI_SETHSCROLLBAR, 2130)                           \
  X(SciGetReadOnly, SCI_GETREADONLY, 2140)                               \
  X(SciGetSelectionStart, SCI_GETSELECTIONSTART, 2143)                   \
  X(SciGetSelectionEnd, SCI_GETSELECTIONEND, 2145)                       \
  X(SciSetSel, SCI_SETSEL, 2160)                                         \
  X(SciReplaceSel, SCI_REPLACESEL, 2170)                                 \
  X(SciCanPaste, SCI_CANPASTE, 2173)                                     \
  X(SciCanUndo, SCI_CANUNDO, 2174)                                       \
  X(SciEmptyUndoBuffer, SCI_EMPTYUNDOBUFFER, 2175)                       \
  X(SciUndo, SCI_UNDO, 2176)                                             \
  X(SciCut, SCI_CUT, 2177)                                               \
  X(SciCopy, SCI_COPY, 2178)                                             \
  X(SciPaste, SCI_PASTE, 2179)                                           \
  X(SciClear, SCI_CLEAR, 2180)                                           \
  X(SciReplaceTarget, SCI_REPLACETARGET, 2194)                           \
  X(SciSetMarginWidthN, SCI_SETMARGINWIDTHN, 2242)                       \
  X(SciSetMargins, SCI_SETMARGINS, 2252)                                 \
  X(SciSetWrapMode, SCI_SETWRAPMODE, 2268)                               \
  X(SciSetScrollWidth, SCI_SETSCROLLWIDTH, 2274)                         \
  X(SciSetEndAtLastLine, SCI_SETENDATLASTLINE, 2277)                     \
  X(SciSetVScrollBar, SCI_SETVSCROLLBAR, 2280)                           \
  X(SciAppendText, SCI_APPENDTEXT, 2282)                                 \
  X(SciDocumentEnd, SCI_DOCUMENTEND, 2318)                               \
  X(SciSetDocPointer, SCI_SETDOCPOINTER, 2358)                           \
  X(SciSetModEventMask, SCI_SETMODEVENTMASK, 2359)                       \
  X(SciUsePopup, SCI_USEPOPUP, 2371)                                     \
  X(SciCreateDocument, SCI_CREATEDOCUMENT, 2375)                         \
  X(SciReleaseDocument, SCI_RELEASEDOCUMENT, 2377)                       \
  X(SciGetModEventMask, SCI_GETMODEVENTMASK, 2378)                       \
  X(SciAllocate, SCI_ALLOCATE, 2446)                                     \
  X(SciSetScrollWidthTracking, SCI_SETSCROLLWIDTHTRACKING, 2516)         \
  X(SciGetCharacterPointer, SCI_GETCHARACTERPOINTER, 2520)               \
  X(SciScrollRange, SCI_SCROLLRANGE, 2569)                               \
  X(SciGetSelectionEmpty, SCI_GETSELECTIONEMPTY, 2650)                   \
  X(SciSetTargetRange, SCI_SETTARGETRANGE, 2686)                         \
  X(SciDocumentOptionStylesNone, SC_DOCUMENTOPTION_STYLES_NONE, 1)       \
  X(SciCpUtf8, SC_CP_UTF8, 65001)                                        \
  X(SciEolCrLf, SC_EOL_CRLF, 0)                                          \
  X(SciKeyAdd, SCK_ADD, 310)                                             \
  X(SciKeySubtract, SCK_SUBTRACT, 311)                                   \
  X(SciKeyDivide, SCK_DIVIDE, 312)                                       \
  X(SciModShift, SCMOD_SHIFT, 1)                                         \
  X(SciModCtrl, SCMOD_CTRL, 2)

namespace ui {

#define QUELBRIN_SCINTILLA_ENUMERATOR(name, scintillaName, number) name = number,
enum ScintillaNumber : unsigned { QUELBRIN_SCINTILLA_NUMBERS(QUELBRIN_SCINTILLA_ENUMERATOR) };
#undef QUELBRIN_SCINTILLA_ENUMERATOR

// The margins a Scintilla view has: 0 to SC_MAX_MARGIN.
inline constexpr int kScintillaMargins = 5;

class ScintillaBox {
 public:
  virtual ~ScintillaBox() = default;

  // Sends one of Scintilla's messages to the control.
  virtual std::intptr_t Send(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) = 0;

  // The set-up that makes the control a plain text box; the binding adds the
  // font and colours of its system's text boxes.
  void SetUpAsTextBox();

  // Replaces the bytes [from, to) of the text by `bytes`, as UTF-8, without
  // change notices, leaving no undo history.
  void Replace(std::size_t from, std::size_t to, std::string_view bytes);
  // Makes room for a text of `bytes` in all.
  void Reserve(std::size_t bytes);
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
