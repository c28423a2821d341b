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
#include <functional>
#include <span>
#include <string>
#include <string_view>

// The numbers of Scintilla's public interface that the box sends, each as
// X(our name, Scintilla's name, its number): the messages, then the values
// they take. Each binding checks every number against the Scintilla
// headers it builds with, at compile time.
#define QUELBRIN_SCINTILLA_NUMBERS(X)                                    \
  X(SciClearAll, SCI_CLEARALL, 2004)                                     \
  X(SciGetLength, SCI_GETLENGTH, 2006)                                   \
  X(SciGetCurrentPos, SCI_GETCURRENTPOS, 2008)                           \
  X(SciSetUndoCollection, SCI_SETUNDOCOLLECTION, 2012)                   \
  X(SciSelectAll, SCI_SELECTALL, 2013)                                   \
  X(SciSetSavePoint, SCI_SETSAVEPOINT, 2014)                             \
  X(SciPositionFromPointClose, SCI_POSITIONFROMPOINTCLOSE, 2023)         \
  X(SciGotoPos, SCI_GOTOPOS, 2025)                                       \
  X(SciSetEolMode, SCI_SETEOLMODE, 2031)                                 \
  X(SciSetTabWidth, SCI_SETTABWIDTH, 2036)                               \
  X(SciSetCodePage, SCI_SETCODEPAGE, 2037)                               \
  X(SciClearCmdKey, SCI_CLEARCMDKEY, 2071)                               \
  X(SciSetUseTabs, SCI_SETUSETABS, 2124)                                 \
  X(SciSetHScrollBar, SCI_SETHSCROLLBAR, 2130)                           \
  X(SciGetReadOnly, SCI_GETREADONLY, 2140)                               \
  X(SciGetSelectionStart, SCI_GETSELECTIONSTART, 2143)                   \
  X(SciGetSelectionEnd, SCI_GETSELECTIONEND, 2145)                       \
  X(SciGetLineCount, SCI_GETLINECOUNT, 2154)                             \
  X(SciGetModify, SCI_GETMODIFY, 2159)                                   \
  X(SciSetSel, SCI_SETSEL, 2160)                                         \
  X(SciPointXFromPosition, SCI_POINTXFROMPOSITION, 2164)                 \
  X(SciPointYFromPosition, SCI_POINTYFROMPOSITION, 2165)                 \
  X(SciLineFromPosition, SCI_LINEFROMPOSITION, 2166)                     \
  X(SciPositionFromLine, SCI_POSITIONFROMLINE, 2167)                     \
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
  X(SciTextWidth, SCI_TEXTWIDTH, 2276)                                   \
  X(SciSetEndAtLastLine, SCI_SETENDATLASTLINE, 2277)                     \
  X(SciTextHeight, SCI_TEXTHEIGHT, 2279)                                 \
  X(SciSetVScrollBar, SCI_SETVSCROLLBAR, 2280)                           \
  X(SciAppendText, SCI_APPENDTEXT, 2282)                                 \
  X(SciDocumentEnd, SCI_DOCUMENTEND, 2318)                               \
  X(SciSetDocPointer, SCI_SETDOCPOINTER, 2358)                           \
  X(SciSetModEventMask, SCI_SETMODEVENTMASK, 2359)                       \
  X(SciUsePopup, SCI_USEPOPUP, 2371)                                     \
  X(SciCreateDocument, SCI_CREATEDOCUMENT, 2375)                         \
  X(SciCreateLoader, SCI_CREATELOADER, 2632)                             \
  X(SciReleaseDocument, SCI_RELEASEDOCUMENT, 2377)                       \
  X(SciGetModEventMask, SCI_GETMODEVENTMASK, 2378)                       \
  X(SciPositionAfter, SCI_POSITIONAFTER, 2418)                           \
  X(SciAllocate, SCI_ALLOCATE, 2446)                                     \
  X(SciSetScrollWidthTracking, SCI_SETSCROLLWIDTHTRACKING, 2516)         \
  X(SciGetCharacterPointer, SCI_GETCHARACTERPOINTER, 2520)               \
  X(SciAnnotationSetVisible, SCI_ANNOTATIONSETVISIBLE, 2548)             \
  X(SciScrollRange, SCI_SCROLLRANGE, 2569)                               \
  X(SciGetSelectionEmpty, SCI_GETSELECTIONEMPTY, 2650)                   \
  X(SciSetTargetRange, SCI_SETTARGETRANGE, 2686)                         \
  X(SciAllocateLineCharacterIndex, SCI_ALLOCATELINECHARACTERINDEX, 2711) \
  X(SciLineFromIndexPosition, SCI_LINEFROMINDEXPOSITION, 2713)           \
  X(SciIndexPositionFromLine, SCI_INDEXPOSITIONFROMLINE, 2714)           \
  X(SciCountCodeUnits, SCI_COUNTCODEUNITS, 2715)                         \
  X(SciPositionRelativeCodeUnits, SCI_POSITIONRELATIVECODEUNITS, 2716)   \
  X(SciDocumentOptionStylesNone, SC_DOCUMENTOPTION_STYLES_NONE, 1)       \
  X(SciCpUtf8, SC_CP_UTF8, 65001)                                        \
  X(SciEolCrLf, SC_EOL_CRLF, 0)                                          \
  X(SciKeyAdd, SCK_ADD, 310)                                             \
  X(SciKeySubtract, SCK_SUBTRACT, 311)                                   \
  X(SciKeyDivide, SCK_DIVIDE, 312)                                       \
  X(SciModShift, SCMOD_SHIFT, 1)                                         \
  X(SciModCtrl, SCMOD_CTRL, 2)                                           \
  X(SciStyleDefault, STYLE_DEFAULT, 32)                                  \
  X(SciAnnotationHidden, ANNOTATION_HIDDEN, 0)                           \
  X(SciLineCharacterIndexUtf16, SC_LINECHARACTERINDEX_UTF16, 2)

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

  // Scintilla's loader (SCI_CREATELOADER), which fills a document away from
  // any view, is an object of Scintilla's own class: the box holds it as an
  // untyped pointer, and the binding, which sees the class as its Scintilla
  // declares it, makes the three calls, so that no call goes through a class
  // the object is not of. Each returns what Scintilla's method does.
  virtual int LoaderAddData(void* loader, std::string_view piece) = 0;
  virtual int LoaderRelease(void* loader) = 0;
  virtual void* LoaderToDocument(void* loader) = 0;

  // The set-up that makes the control a plain text box; the binding adds the
  // font and colours of its system's text boxes.
  void SetUpAsTextBox();
  // What a binding sets up again for every new document, beyond what the
  // box sets up itself.
  virtual void SetUpDocument() {}
  // Tab stops every eight average characters of the box's font, as a plain
  // text box has them, for a font whose average character is
  // `averageWidth` pixels wide as the system measures it. Scintilla counts
  // tab stops in blanks: the nearest whole number of blanks of the font.
  // For the binding, once the font is set.
  void SetTabStops(int averageWidth);

  // Replaces the bytes [from, to) of the text by `bytes`, as UTF-8, without
  // change notices, leaving no undo history.
  void Replace(std::size_t from, std::size_t to, std::string_view bytes);
  // Makes room for a text of `bytes` in all.
  void Reserve(std::size_t bytes);
  // Fills the box anew with the UTF-8 that `fill` hands to its sink, in a
  // document of its own (Scintilla's loader), which takes the text far
  // faster than a document a view shows; the caret then at the end. `fill`
  // runs on a thread of its own where it can, touching nothing of the
  // window, while the document takes each piece as it comes; it may first
  // tell `expect` how many bytes to make room for. Then `after`, where
  // given, on that thread while the box takes the last pieces and its
  // document. What either throws is thrown again once both have ended, the
  // box left empty.
  using Sink = std::function<void(std::string_view)>;
  using Expect = std::function<void(std::size_t)>;
  void Load(const std::function<void(const Sink&, const Expect&)>& fill, const std::function<void()>& after = nullptr);
  // The whole text as the control holds it; valid until it next changes.
  std::string_view Utf8();
  // Whether the text was edited since Replace last set it.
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
  struct Rect {
    int x, y, width, height;
  };
  Rect CharacterRect(std::size_t position);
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
  // Has Scintilla keep its index of the lines by UTF-16 units, from the
  // first call on.
  void AllocateUtf16Index();
  // The document's own settings: its code page, line ends and tab stops.
  void SetUpTextDocument();
  // The room to ask for a text of `bytes`, with some to spare.
  static std::size_t CapacityFor(std::size_t bytes);

  std::size_t room_ = 0;  // the buffer's size as last asked for
  bool utf16Index_ = false;
  std::uintptr_t tabWidth_ = 8;  // in blanks
};

}  // namespace ui
