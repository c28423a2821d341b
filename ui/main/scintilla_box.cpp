/*
 * Runs a Scintilla editor as a plain text box, wholly through messages that the toolkit's binding
 * delivers in Send. Positions are byte offsets in UTF-8 text; Utf16Of and PositionOfUtf16 convert
 * them for callers that count UTF-16 units. SetUpAsTextBox comes first. Text set by the program
 * goes through Replace or Load, which leave no undo history and a fresh save point, so Edited
 * reports only later changes. room_, utf16Index_ and the document settings belong to the present
 * document and are renewed when Load swaps in another.
 */
#include "ui/main/scintilla_box.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/memory.h"
#include "threads/pass_pieces.h"

namespace ui {

namespace {

// Such a document stores no style byte beside each byte of text, which a box in one style has no
// use for.
constexpr std::intptr_t kDocumentWithoutStyles = SciDocumentOptionStylesNone;
constexpr std::uintptr_t kUtf8 = SciCpUtf8;
constexpr std::uintptr_t kEolCrLf = SciEolCrLf;
constexpr std::uintptr_t kStyleDefault = SciStyleDefault;
constexpr std::uintptr_t kUtf16Index = SciLineCharacterIndexUtf16;
constexpr std::uintptr_t kAnnotationHidden = SciAnnotationHidden;
constexpr int kTabStopCharacters = 8;

// Key combinations: the key in the low word, the modifiers above it.
constexpr std::uintptr_t kShift = std::uintptr_t(SciModShift) << 16, kCtrl = std::uintptr_t(SciModCtrl) << 16;
constexpr std::uintptr_t kKeypadAdd = SciKeyAdd, kKeypadSubtract = SciKeySubtract, kKeypadDivide = SciKeyDivide;

// An editor's line commands and zoom keys, which a text box has none of.
constexpr std::uintptr_t kEditorKeys[] = {
    kCtrl | 'D',           kCtrl | 'L',           kCtrl | kShift | 'L', kCtrl | kShift | 'T',
    kCtrl | 'T',           kCtrl | 'U',           kCtrl | kShift | 'U', kCtrl | kKeypadAdd,
    kCtrl | kKeypadSubtract, kCtrl | kKeypadDivide,
};

// An empty label stands for a separator. The command is itself the Scintilla message that Do
// sends.
constexpr ScintillaBox::MenuItem kMenu[] = {
    {u"撤消(&U)", SciUndo}, {u"", 0},
    {u"剪切(&T)", SciCut},  {u"复制(&C)", SciCopy}, {u"粘贴(&P)", SciPaste}, {u"删除(&D)", SciClear},
    {u"", 0},              {u"全选(&A)", SciSelectAll},
};

constexpr int kLoaded = 0;  // SC_STATUS_OK
constexpr int kOutOfMemory = 2;  // SC_STATUS_BADALLOC

}  // namespace

void ScintillaBox::SetUpAsTextBox() {
  // A new document comes with one reference, the creator's. The box takes its own in
  // SetDocPointer, so releasing the first leaves the box as sole owner.
  const std::intptr_t doc = Send(SciCreateDocument, 0, kDocumentWithoutStyles);
  Send(SciSetDocPointer, 0, doc);
  Send(SciReleaseDocument, 0, doc);
  SetUpTextDocument();
  Send(SciSetWrapMode, 0);
  Send(SciSetMargins, 0);
  for (int m = 0; m < kScintillaMargins; ++m) Send(SciSetMarginWidthN, static_cast<std::uintptr_t>(m), 0);
  Send(SciSetHScrollBar, 1);
  Send(SciSetVScrollBar, 1);
  // Starts at one pixel and lets tracking widen it to the longest line shown; a fixed width would
  // let short text scroll into empty space.
  Send(SciSetScrollWidth, 1);
  Send(SciSetScrollWidthTracking, 1);
  Send(SciSetEndAtLastLine, 1);
  // A text box has no annotations; where they may show, Scintilla looks at
  // every line's for each new document.
  Send(SciAnnotationSetVisible, kAnnotationHidden);
  Send(SciUsePopup, 0);  // the binding shows the menu below
  for (const std::uintptr_t key : kEditorKeys) Send(SciClearCmdKey, key);
}

// Scintilla keeps these settings in the document, not the view, so they must be sent again
// whenever another document is put in.
void ScintillaBox::SetUpTextDocument() {
  Send(SciSetCodePage, kUtf8);
  Send(SciSetEolMode, kEolCrLf);
  Send(SciSetUseTabs, 1);
  Send(SciSetTabWidth, tabWidth_);
}

// Scintilla measures tabs in blanks, a text box in average characters, so eight averages are
// rounded to whole blanks. With an average of 7 pixels and a blank of 4: (56 + 2) / 4 = 14 blanks,
// again 56 pixels.
void ScintillaBox::SetTabStops(int averageWidth) {
  const auto blank = static_cast<int>(Send(SciTextWidth, kStyleDefault, reinterpret_cast<std::intptr_t>(" ")));
  // An unmeasured font would mean a division by zero; the earlier width stays.
  if (blank <= 0 || averageWidth <= 0) return;
  const int blanks = (kTabStopCharacters * averageWidth + blank / 2) / blank;
  tabWidth_ = static_cast<std::uintptr_t>(blanks > 0 ? blanks : 1);
  Send(SciSetTabWidth, tabWidth_);
}

// Puts in text as the program's own, not as the user's edit. Expects from <= to <= the length, or
// the size sum below wraps around.
void ScintillaBox::Replace(std::size_t from, std::size_t to, std::string_view bytes) {
  // No change notices: a binding may copy the old and the new text for each.
  const std::intptr_t events = Send(SciGetModEventMask);
  Send(SciSetModEventMask, 0);
  Send(SciSetUndoCollection, 0);
  const auto length = static_cast<std::size_t>(Send(SciGetLength));
  // Room for the new text and then some, asked for only when it runs out:
  // a buffer that grows by itself is copied whole, the old one beside it.
  const std::size_t needed = length - (to - from) + bytes.size() + 1;
  // An empty box counts as replaced whole too, since from, to and length are all 0.
  const bool all = from == 0 && to == length;
  // Cleared before Reserve, so that a growing buffer has no old text to carry over.
  if (all) Send(SciClearAll);  // keeps the buffer
  Reserve(needed);
  const auto text = reinterpret_cast<std::intptr_t>(bytes.empty() ? "" : bytes.data());  // never null
  if (all) {
    Send(SciAppendText, bytes.size(), text);
  } else {
    Send(SciSetTargetRange, from, static_cast<std::intptr_t>(to));
    Send(SciReplaceTarget, bytes.size(), text);
  }
  // The binding's own mask comes back, whatever it was.
  Send(SciSetModEventMask, static_cast<std::uintptr_t>(events));
  Send(SciSetUndoCollection, 1);
  // Old undo steps hold positions in the text as it was, so they go. The save point then makes
  // Edited false, for earlier typing as well.
  Send(SciEmptyUndoBuffer);
  Send(SciSetSavePoint);
}

// A 32nd more and 64 KiB on top, so small additions need no new buffer: 1,048,576 bytes get
// 1,146,880.
std::size_t ScintillaBox::CapacityFor(std::size_t bytes) { return bytes + bytes / 32 + (std::size_t(64) << 10); }

void ScintillaBox::Reserve(std::size_t bytes) {
  // room_ is what was last asked for, and within one document it only grows; a smaller request
  // sends nothing.
  if (bytes <= room_) return;
  room_ = CapacityFor(bytes);
  Send(SciAllocate, room_);
}

// Gathers the text in a loader, a document outside the box, and swaps it in once complete. If no
// loader can be made, the pieces are appended to the box directly. On failure the box is left
// empty and the exception goes on to the caller.
void ScintillaBox::Load(const std::function<void(const Sink&, const Expect&)>& fill,
                        const std::function<void()>& after) {
  // Emptied first: the loader's creation sets the view up afresh, as for an
  // empty document.
  Replace(0, Length(), {});
  void* loader = nullptr;  // Scintilla's, reached through the binding
  std::size_t room = 0;
  bool intoBox = false;  // no memory for a document of its own: into the box itself
  int status = kLoaded;
  const Expect expect = [&](std::size_t bytes) {
    // Only the first announcement counts; the loader or the fallback is settled by then.
    if (loader || intoBox) return;
    room = CapacityFor(bytes);
    platform::ReadyBlock(room);  // the loader's buffer, which it fills whole
    loader = reinterpret_cast<void*>(Send(SciCreateLoader, room, kDocumentWithoutStyles));
    platform::DropReadyBlock();
    if (!loader) {
      intoBox = true;
      Reserve(bytes);
    }
  };
  const Sink take = [&](std::string_view piece) {
    // A piece that comes unannounced sizes the loader by itself.
    if (!loader && !intoBox) expect(piece.size());
    if (intoBox)
      Replace(Length(), Length(), piece);
    else if (status == kLoaded)
      status = LoaderAddData(loader, piece);
  };
  // The document becomes the box's as soon as it has all, while `after`
  // may still run.
  bool finished = false;
  const auto finish = [&] {
    if (!loader) return;  // into the box itself, or nothing came
    // Both releasing and converting use up the loader. Cleared first, it cannot be released a
    // second time by the catch below.
    void* const filled = std::exchange(loader, nullptr);
    if (status != kLoaded) {
      LoaderRelease(filled);
      if (status == kOutOfMemory) throw std::bad_alloc();
      throw std::runtime_error("the hosts box could not take the text");
    }
    const auto doc = reinterpret_cast<std::intptr_t>(LoaderToDocument(filled));
    Send(SciSetDocPointer, 0, doc);
    Send(SciReleaseDocument, 0, doc);  // the box's own reference stays
    // From here the box holds the new text, so a later throw, even from `after`, has to empty it
    // again.
    finished = true;
    SetUpTextDocument();
    SetUpDocument();
    // The loader's buffer is now the document's, so its capacity replaces the old one's.
    room_ = room;
    utf16Index_ = false;  // an index belongs to its document
    Send(SciSetUndoCollection, 1);
    Send(SciEmptyUndoBuffer);
    Send(SciSetSavePoint);
  };
  try {
    platform::PassPieces(fill, expect, take, after, finish);
  } catch (...) {
    // A loader still set here never became a document. Without fallback or swap the box is still
    // empty from the start of Load.
    if (loader) LoaderRelease(loader);
    if (intoBox || finished) Replace(0, Length(), {});
    throw;
  }
  CaretToEnd();
}

// A view into Scintilla's own buffer, not a copy: any change to the text ends its validity, so use
// or copy it first.
std::string_view ScintillaBox::Utf8() {
  const auto length = static_cast<std::size_t>(Send(SciGetLength));
  const auto* bytes = reinterpret_cast<const char*>(Send(SciGetCharacterPointer));
  return std::string_view(bytes, length);
}

bool ScintillaBox::Edited() { return Send(SciGetModify) != 0; }

void ScintillaBox::CaretToEnd() { Send(SciDocumentEnd); }

// Replaces the selection, as typing would, and can be undone.
void ScintillaBox::TypeTab() { Send(SciReplaceSel, 0, reinterpret_cast<std::intptr_t>("\t")); }

std::size_t ScintillaBox::SelectionStart() { return static_cast<std::size_t>(Send(SciGetSelectionStart)); }

std::size_t ScintillaBox::SelectionEnd() { return static_cast<std::size_t>(Send(SciGetSelectionEnd)); }

void ScintillaBox::Select(std::size_t start, std::size_t end) {
  Send(SciSetSel, start, static_cast<std::intptr_t>(end));
  ScrollTo(start, end);
}

// Scintilla counts the requests for an index, so the flag keeps it to one per document. From then
// on Scintilla updates the index with each edit.
void ScintillaBox::AllocateUtf16Index() {
  if (utf16Index_) return;
  utf16Index_ = true;
  Send(SciAllocateLineCharacterIndex, kUtf16Index);
}

std::size_t ScintillaBox::Utf16Of(std::size_t position) {
  AllocateUtf16Index();
  position = std::min(position, Length());
  const std::size_t line = LineOf(position);
  return static_cast<std::size_t>(Send(SciIndexPositionFromLine, line, kUtf16Index) +
                                  Send(SciCountCodeUnits, LineStart(line), static_cast<std::intptr_t>(position)));
}

std::size_t ScintillaBox::PositionOfUtf16(std::size_t units) {
  const std::size_t length = Length();
  if (units >= Utf16Of(length)) return length;  // the index is made by then
  const auto line = static_cast<std::size_t>(Send(SciLineFromIndexPosition, units, static_cast<std::intptr_t>(kUtf16Index)));
  units -= static_cast<std::size_t>(Send(SciIndexPositionFromLine, line, kUtf16Index));
  return static_cast<std::size_t>(Send(SciPositionRelativeCodeUnits, LineStart(line), static_cast<std::intptr_t>(units)));
}

std::size_t ScintillaBox::Length() { return static_cast<std::size_t>(Send(SciGetLength)); }

std::size_t ScintillaBox::Caret() { return static_cast<std::size_t>(Send(SciGetCurrentPos)); }

void ScintillaBox::SetCaret(std::size_t position) { Send(SciGotoPos, position); }

std::size_t ScintillaBox::LineOf(std::size_t position) { return static_cast<std::size_t>(Send(SciLineFromPosition, position)); }

std::size_t ScintillaBox::LineCount() { return static_cast<std::size_t>(Send(SciGetLineCount)); }

std::size_t ScintillaBox::LineStart(std::size_t line) {
  // A line past the last starts at the end of the text, so callers may ask for a line or two
  // beyond it.
  return line >= LineCount() ? Length() : static_cast<std::size_t>(Send(SciPositionFromLine, line));
}

// Unlike Replace, leaves notices and undo on: the change counts as an edit by the user, can be
// undone and makes Edited true.
void ScintillaBox::Edit(std::size_t from, std::size_t to, std::string_view utf8) {
  Send(SciSetTargetRange, from, static_cast<std::intptr_t>(to));
  Send(SciReplaceTarget, utf8.size(), reinterpret_cast<std::intptr_t>(utf8.data()));
}

ScintillaBox::Rect ScintillaBox::CharacterRect(std::size_t position) {
  const auto at = static_cast<std::intptr_t>(position);
  const auto x = static_cast<int>(Send(SciPointXFromPosition, 0, at));
  const auto next = Send(SciPositionAfter, position);
  // At the end of a line the next position is on another line, or the same one at the end of the
  // text; the difference in x would be no width, so one pixel stands in.
  const bool lineEnd = next == at || LineOf(static_cast<std::size_t>(next)) != LineOf(position);
  const int width = lineEnd ? 1 : static_cast<int>(Send(SciPointXFromPosition, 0, next)) - x;
  return {x, static_cast<int>(Send(SciPointYFromPosition, 0, at)), width,
          static_cast<int>(Send(SciTextHeight, LineOf(position)))};
}

// Negative when no character is close to the point.
std::intptr_t ScintillaBox::PositionAt(int x, int y) {
  return Send(SciPositionFromPointClose, static_cast<std::uintptr_t>(x), y);
}

void ScintillaBox::ScrollTo(std::size_t start, std::size_t end) {
  // Scintilla takes the less important end first: if the range does not fit, the start is the part
  // kept in view.
  Send(SciScrollRange, end, static_cast<std::intptr_t>(start));
}

std::span<const ScintillaBox::MenuItem> ScintillaBox::ContextMenu() { return kMenu; }

bool ScintillaBox::CanDo(unsigned command) {
  const bool editable = Send(SciGetReadOnly) == 0;
  const bool selection = Send(SciGetSelectionEmpty) == 0;
  switch (command) {
    case SciUndo: return Send(SciCanUndo) != 0;
    case SciCut: return selection && editable;
    case SciCopy: return selection;
    // Scintilla's answer already covers a read-only text, so editable is not asked here.
    case SciPaste: return Send(SciCanPaste) != 0;
    case SciClear: return selection && editable;
    default: return true;
  }
}

// Sent without arguments, so it suits only messages that take none, as those in kMenu do.
void ScintillaBox::Do(unsigned command) { Send(command); }

}  // namespace ui
