#include "ui/main/scintilla_box.h"

#include <algorithm>

namespace ui {
namespace {

// Scintilla's messages and values, by their numbers in its public interface.
enum : unsigned {
  SciClearAll = 2004,
  SciGetLength = 2006,
  SciGetCurrentPos = 2008,
  SciSetUndoCollection = 2012,
  SciSelectAll = 2013,
  SciSetSavePoint = 2014,
  SciPositionFromPointClose = 2023,
  SciGotoPos = 2025,
  SciSetEolMode = 2031,
  SciSetTabWidth = 2036,
  SciSetCodePage = 2037,
  SciClearCmdKey = 2071,
  SciSetUseTabs = 2124,
  SciSetHScrollBar = 2130,
  SciGetReadOnly = 2140,
  SciGetSelectionStart = 2143,
  SciGetSelectionEnd = 2145,
  SciGetLineCount = 2154,
  SciSetSel = 2160,
  SciPointXFromPosition = 2164,
  SciPointYFromPosition = 2165,
  SciLineFromPosition = 2166,
  SciPositionFromLine = 2167,
  SciReplaceSel = 2170,
  SciCanPaste = 2173,
  SciCanUndo = 2174,
  SciEmptyUndoBuffer = 2175,
  SciUndo = 2176,
  SciCut = 2177,
  SciCopy = 2178,
  SciPaste = 2179,
  SciClear = 2180,
  SciReplaceTarget = 2194,
  SciSetMarginWidthN = 2242,
  SciSetMargins = 2252,
  SciSetWrapMode = 2268,
  SciSetScrollWidth = 2274,
  SciTextWidth = 2276,
  SciSetEndAtLastLine = 2277,
  SciTextHeight = 2279,
  SciSetVScrollBar = 2280,
  SciAppendText = 2282,
  SciDocumentEnd = 2318,
  SciSetDocPointer = 2358,
  SciSetModEventMask = 2359,
  SciUsePopup = 2371,
  SciCreateDocument = 2375,
  SciReleaseDocument = 2377,
  SciGetModEventMask = 2378,
  SciPositionAfter = 2418,
  SciAllocate = 2446,
  SciSetScrollWidthTracking = 2516,
  SciGetCharacterPointer = 2520,
  SciScrollRange = 2569,
  SciGetSelectionEmpty = 2650,
  SciSetTargetRange = 2686,
  SciAllocateLineCharacterIndex = 2711,
  SciLineFromIndexPosition = 2713,
  SciIndexPositionFromLine = 2714,
  SciCountCodeUnits = 2715,
  SciPositionRelativeCodeUnits = 2716,
};

constexpr std::uintptr_t kStyleDefault = 32;  // STYLE_DEFAULT
constexpr std::uintptr_t kUtf16Index = 2;     // SC_LINECHARACTERINDEX_UTF16
constexpr int kTabStopCharacters = 8;

constexpr std::intptr_t kDocumentWithoutStyles = 1;  // SC_DOCUMENTOPTION_STYLES_NONE
constexpr std::uintptr_t kUtf8 = 65001;              // SC_CP_UTF8
constexpr std::uintptr_t kEolCrLf = 0;               // SC_EOL_CRLF
constexpr int kMargins = 5;                          // margins 0 to 4

// Key combinations: the key in the low word, the modifiers above it.
constexpr std::uintptr_t kShift = 1u << 16, kCtrl = 2u << 16;
constexpr std::uintptr_t kKeypadAdd = 310, kKeypadSubtract = 311, kKeypadDivide = 312;

// An editor's line commands and zoom keys, which a text box has none of.
constexpr std::uintptr_t kEditorKeys[] = {
    kCtrl | 'D',           kCtrl | 'L',           kCtrl | kShift | 'L', kCtrl | kShift | 'T',
    kCtrl | 'T',           kCtrl | 'U',           kCtrl | kShift | 'U', kCtrl | kKeypadAdd,
    kCtrl | kKeypadSubtract, kCtrl | kKeypadDivide,
};

constexpr ScintillaBox::MenuItem kMenu[] = {
    {u"撤消(&U)", SciUndo}, {u"", 0},
    {u"剪切(&T)", SciCut},  {u"复制(&C)", SciCopy}, {u"粘贴(&P)", SciPaste}, {u"删除(&D)", SciClear},
    {u"", 0},              {u"全选(&A)", SciSelectAll},
};

}  // namespace

void ScintillaBox::SetUpAsTextBox() {
  const std::intptr_t doc = Send(SciCreateDocument, 0, kDocumentWithoutStyles);
  Send(SciSetDocPointer, 0, doc);
  Send(SciReleaseDocument, 0, doc);
  Send(SciSetCodePage, kUtf8);
  Send(SciSetEolMode, kEolCrLf);
  Send(SciSetWrapMode, 0);
  Send(SciSetMargins, 0);
  for (int m = 0; m < kMargins; ++m) Send(SciSetMarginWidthN, static_cast<std::uintptr_t>(m), 0);
  Send(SciSetUseTabs, 1);
  Send(SciSetHScrollBar, 1);
  Send(SciSetVScrollBar, 1);
  Send(SciSetScrollWidth, 1);
  Send(SciSetScrollWidthTracking, 1);
  Send(SciSetEndAtLastLine, 1);
  Send(SciUsePopup, 0);  // the binding shows the menu below
  for (const std::uintptr_t key : kEditorKeys) Send(SciClearCmdKey, key);
}

void ScintillaBox::SetTabStops(int averageWidth) {
  const auto blank = static_cast<int>(Send(SciTextWidth, kStyleDefault, reinterpret_cast<std::intptr_t>(" ")));
  if (blank <= 0 || averageWidth <= 0) return;
  const int blanks = (kTabStopCharacters * averageWidth + blank / 2) / blank;
  Send(SciSetTabWidth, static_cast<std::uintptr_t>(blanks > 0 ? blanks : 1));
}

void ScintillaBox::Replace(std::size_t from, std::size_t to, std::string_view bytes) {
  // No change notices: a binding may copy the old and the new text for each.
  const std::intptr_t events = Send(SciGetModEventMask);
  Send(SciSetModEventMask, 0);
  Send(SciSetUndoCollection, 0);
  const auto length = static_cast<std::size_t>(Send(SciGetLength));
  // Room for the new text and then some, asked for only when it runs out:
  // a buffer that grows by itself is copied whole, the old one beside it.
  const std::size_t needed = length - (to - from) + bytes.size() + 1;
  const bool all = from == 0 && to == length;
  if (all) Send(SciClearAll);  // keeps the buffer
  Reserve(needed);
  if (all) {
    Send(SciAppendText, bytes.size(), reinterpret_cast<std::intptr_t>(bytes.data()));
  } else {
    Send(SciSetTargetRange, from, static_cast<std::intptr_t>(to));
    Send(SciReplaceTarget, bytes.size(), reinterpret_cast<std::intptr_t>(bytes.data()));
  }
  Send(SciSetModEventMask, static_cast<std::uintptr_t>(events));
  Send(SciSetUndoCollection, 1);
  Send(SciEmptyUndoBuffer);
  Send(SciSetSavePoint);
}

void ScintillaBox::Reserve(std::size_t bytes) {
  if (bytes <= room_) return;
  room_ = bytes + bytes / 32 + (std::size_t(64) << 10);
  Send(SciAllocate, room_);
}

void ScintillaBox::SetUtf8(std::string_view bytes) {
  Replace(0, static_cast<std::size_t>(Send(SciGetLength)), bytes);
}

std::string_view ScintillaBox::Utf8() {
  const auto length = static_cast<std::size_t>(Send(SciGetLength));
  const auto* bytes = reinterpret_cast<const char*>(Send(SciGetCharacterPointer));
  return std::string_view(bytes, length);
}

void ScintillaBox::CaretToEnd() { Send(SciDocumentEnd); }

void ScintillaBox::TypeTab() { Send(SciReplaceSel, 0, reinterpret_cast<std::intptr_t>("\t")); }

std::size_t ScintillaBox::SelectionStart() { return static_cast<std::size_t>(Send(SciGetSelectionStart)); }

std::size_t ScintillaBox::SelectionEnd() { return static_cast<std::size_t>(Send(SciGetSelectionEnd)); }

void ScintillaBox::Select(std::size_t start, std::size_t end) {
  Send(SciSetSel, start, static_cast<std::intptr_t>(end));
  ScrollTo(start, end);
}

void ScintillaBox::KeepUtf16Index() {
  if (utf16Index_) return;
  utf16Index_ = true;
  Send(SciAllocateLineCharacterIndex, kUtf16Index);
}

std::size_t ScintillaBox::Utf16Of(std::size_t position) {
  KeepUtf16Index();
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
  return line >= LineCount() ? Length() : static_cast<std::size_t>(Send(SciPositionFromLine, line));
}

void ScintillaBox::Edit(std::size_t from, std::size_t to, std::string_view utf8) {
  Send(SciSetTargetRange, from, static_cast<std::intptr_t>(to));
  Send(SciReplaceTarget, utf8.size(), reinterpret_cast<std::intptr_t>(utf8.data()));
}

ScintillaBox::Place ScintillaBox::PlaceOf(std::size_t position) {
  const auto at = static_cast<std::intptr_t>(position);
  const auto x = static_cast<int>(Send(SciPointXFromPosition, 0, at));
  const auto next = Send(SciPositionAfter, position);
  const bool lineEnd = next == at || LineOf(static_cast<std::size_t>(next)) != LineOf(position);
  const int width = lineEnd ? 1 : static_cast<int>(Send(SciPointXFromPosition, 0, next)) - x;
  return {x, static_cast<int>(Send(SciPointYFromPosition, 0, at)), width,
          static_cast<int>(Send(SciTextHeight, LineOf(position)))};
}

std::intptr_t ScintillaBox::PositionAt(int x, int y) {
  return Send(SciPositionFromPointClose, static_cast<std::uintptr_t>(x), y);
}

void ScintillaBox::ScrollTo(std::size_t start, std::size_t end) {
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
    case SciPaste: return Send(SciCanPaste) != 0;
    case SciClear: return selection && editable;
    default: return true;
  }
}

void ScintillaBox::Do(unsigned command) { Send(command); }

}  // namespace ui
