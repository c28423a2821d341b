#include "ui/main/scintilla_box.h"

namespace ui {
namespace {

// Scintilla's messages and values, by their numbers in its public interface.
enum : unsigned {
  SciClearAll = 2004,
  SciGetLength = 2006,
  SciSetUndoCollection = 2012,
  SciSelectAll = 2013,
  SciSetSavePoint = 2014,
  SciGetModify = 2159,
  SciSetEolMode = 2031,
  SciSetTabWidth = 2036,
  SciSetCodePage = 2037,
  SciClearCmdKey = 2071,
  SciSetUseTabs = 2124,
  SciGetSelectionStart = 2143,
  SciGetSelectionEnd = 2145,
  SciSetSel = 2160,
  SciSetHScrollBar = 2130,
  SciGetReadOnly = 2140,
  SciReplaceSel = 2170,
  SciReplaceTarget = 2194,
  SciCanPaste = 2173,
  SciCanUndo = 2174,
  SciEmptyUndoBuffer = 2175,
  SciUndo = 2176,
  SciCut = 2177,
  SciCopy = 2178,
  SciPaste = 2179,
  SciClear = 2180,
  SciSetMarginWidthN = 2242,
  SciSetMargins = 2252,
  SciSetWrapMode = 2268,
  SciSetScrollWidth = 2274,
  SciSetEndAtLastLine = 2277,
  SciSetVScrollBar = 2280,
  SciAppendText = 2282,
  SciDocumentEnd = 2318,
  SciSetDocPointer = 2358,
  SciSetModEventMask = 2359,
  SciUsePopup = 2371,
  SciCreateDocument = 2375,
  SciReleaseDocument = 2377,
  SciGetModEventMask = 2378,
  SciAllocate = 2446,
  SciSetScrollWidthTracking = 2516,
  SciGetCharacterPointer = 2520,
  SciScrollRange = 2569,
  SciGetSelectionEmpty = 2650,
  SciSetTargetRange = 2686,
};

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
  Send(SciSetTabWidth, 8);
  Send(SciSetUseTabs, 1);
  Send(SciSetHScrollBar, 1);
  Send(SciSetVScrollBar, 1);
  Send(SciSetScrollWidth, 1);
  Send(SciSetScrollWidthTracking, 1);
  Send(SciSetEndAtLastLine, 1);
  Send(SciUsePopup, 0);  // the binding shows the menu below
  for (const std::uintptr_t key : kEditorKeys) Send(SciClearCmdKey, key);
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

bool ScintillaBox::Edited() { return Send(SciGetModify) != 0; }

void ScintillaBox::CaretToEnd() { Send(SciDocumentEnd); }

void ScintillaBox::TypeTab() { Send(SciReplaceSel, 0, reinterpret_cast<std::intptr_t>("\t")); }

std::size_t ScintillaBox::SelectionStart() { return static_cast<std::size_t>(Send(SciGetSelectionStart)); }

std::size_t ScintillaBox::SelectionEnd() { return static_cast<std::size_t>(Send(SciGetSelectionEnd)); }

void ScintillaBox::Select(std::size_t start, std::size_t end) {
  Send(SciSetSel, start, static_cast<std::intptr_t>(end));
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
