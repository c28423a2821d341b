#include "ui/main/qt/hosts_box.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QPalette>

#include <algorithm>
#include <string>
#include <utility>

#include "ui/qt/guard.h"

// The numbers the shared box sends are those of the QScintilla built with.
#define QUELBRIN_SCINTILLA_CHECK(name, scintillaName, number) \
  static_assert(static_cast<long long>(ui::name) == static_cast<long long>(QsciScintillaBase::scintillaName), \
                #scintillaName);
QUELBRIN_SCINTILLA_NUMBERS(QUELBRIN_SCINTILLA_CHECK)
#undef QUELBRIN_SCINTILLA_CHECK

// Scintilla's loader as the Scintilla inside QScintilla declares it, in no
// namespace (QScintilla installs no header of it): the class of the objects
// SCI_CREATELOADER returns derives from it.
class ILoader {
 public:
  virtual int Release() = 0;
  virtual int AddData(const char* data, std::ptrdiff_t length) = 0;
  virtual void* ConvertToDocument() = 0;

 protected:
  ~ILoader() = default;
};

namespace ui::qt {
namespace {

// A text of its own, for the boundaries of characters, words and lines that
// Qt finds in a text: the few lines around an offset of the hosts box.
class LinesText : public QAccessibleTextInterface {
 public:
  explicit LinesText(QString text) : text_(std::move(text)) {}
  QString text(int start, int end) const override { return text_.mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(text_.size()); }
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* start, int* end) const override {
    *start = *end = 0;
    return {};
  }

 private:
  QString text_;
};

// The hosts box as a screen reader reads and edits it: an editable text of
// many lines, in UTF-16 offsets as Qt counts them, through Scintilla's own
// messages, so that nothing copies the whole text but a request for all of
// it. Qt makes this accessible at start whether or not a screen reader runs;
// only a request for the text makes the box index its lines in UTF-16 units.
class HostsBoxAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
 public:
  explicit HostsBoxAccessible(HostsBox* box) : QAccessibleWidget(box, QAccessible::EditableText), box_(*box) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
  }

  // QAccessibleTextInterface
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    if (index != 0 || box_.SelectionStart() == box_.SelectionEnd()) return;
    *start = Offset(box_.SelectionStart());
    *end = Offset(box_.SelectionEnd());
  }
  int selectionCount() const override { return box_.SelectionStart() == box_.SelectionEnd() ? 0 : 1; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int index) override {
    if (index == 0) box_.Select(box_.Caret(), box_.Caret());
  }
  void setSelection(int index, int start, int end) override {
    if (index == 0) box_.Select(Position(start), Position(end));
  }
  int cursorPosition() const override { return Offset(box_.Caret()); }
  void setCursorPosition(int position) override { box_.SetCaret(Position(position)); }
  QString text(int start, int end) const override {
    const std::size_t from = Position(start), to = std::max(from, Position(end));
    const std::string_view bytes = box_.Utf8().substr(from, to - from);
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  int characterCount() const override { return Offset(box_.Length()); }
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    return TextAtBoundary(offset, type, start, end, &QAccessibleTextInterface::textBeforeOffset);
  }
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    return TextAtBoundary(offset, type, start, end, &QAccessibleTextInterface::textAfterOffset);
  }
  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
    return TextAtBoundary(offset, type, start, end, &QAccessibleTextInterface::textAtOffset);
  }
  QRect characterRect(int offset) const override {
    const ScintillaBox::Rect p = box_.CharacterRect(Position(offset));
    return QRect(box_.viewport()->mapToGlobal(QPoint(p.x, p.y)), QSize(p.width, p.height));
  }
  int offsetAtPoint(const QPoint& point) const override {
    const QPoint at = box_.viewport()->mapFromGlobal(point);
    const std::intptr_t position = box_.PositionAt(at.x(), at.y());
    return position < 0 ? -1 : Offset(static_cast<std::size_t>(position));
  }
  void scrollToSubstring(int start, int end) override { box_.ScrollTo(Position(start), Position(end)); }
  QString attributes(int offset, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    (void)offset;
    return {};
  }

  // QAccessibleEditableTextInterface
  void deleteText(int start, int end) override { replaceText(start, end, QString()); }
  void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
  void replaceText(int start, int end, const QString& text) override {
    const std::size_t from = Position(start), to = std::max(from, Position(end));
    box_.Edit(from, to, text.toUtf8().toStdString());
  }

 private:
  int Offset(std::size_t position) const { return static_cast<int>(box_.Utf16Of(position)); }
  std::size_t Position(int offset) const { return box_.PositionOfUtf16(static_cast<std::size_t>(std::max(0, offset))); }

  // Qt's own boundaries of characters, words and lines, found in the line of
  // `offset` and the lines on either side of it rather than in the whole
  // text; all of it for no boundary.
  using Finder = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int*, int*) const;
  QString TextAtBoundary(int offset, QAccessible::TextBoundaryType type, int* start, int* end, Finder find) const {
    if (type == QAccessible::NoBoundary) {
      *start = 0;
      *end = characterCount();
      return text(*start, *end);
    }
    if (offset == -1) offset = characterCount();  // the end, as Qt has it
    const std::size_t line = box_.LineOf(Position(offset));
    const std::size_t first = box_.LineStart(line > 0 ? line - 1 : 0), last = box_.LineStart(line + 2);
    const int base = Offset(first);
    const LinesText lines(text(base, Offset(last)));
    const QString found = (lines.*find)(offset - base, type, start, end);
    if (*start >= 0) *start += base;
    if (*end >= 0) *end += base;
    return found;
  }

  HostsBox& box_;
};

// The box's accessible is this one, not QScintilla's own, whose offsets are
// counted from the start of the text at every request and every move of the
// caret.
QAccessibleInterface* BoxAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String(HostsBox::staticMetaObject.className()))
    return new HostsBoxAccessible(static_cast<HostsBox*>(object));
  return nullptr;
}

}  // namespace

HostsBox::HostsBox(QWidget* parent) : QsciScintilla(parent) {
  static const bool factoryInstalled = (QAccessible::installFactory(BoxAccessible), true);
  (void)factoryInstalled;
  SetUpAsTextBox();
  // QScintilla's own features that a text box has none of.
  SetUpDocument();
  setUtf8(true);
  setFolding(NoFoldStyle);
  setCaretLineVisible(false);
  setBraceMatching(NoBraceMatch);
  setAutoIndent(false);
  setAutoCompletionSource(AcsNone);
  for (const QsciCommand::Command cmd :
       {QsciCommand::LineDuplicate, QsciCommand::SelectionDuplicate, QsciCommand::LineCut, QsciCommand::LineDelete,
        QsciCommand::LineCopy, QsciCommand::LineTranspose, QsciCommand::SelectionLowerCase,
        QsciCommand::SelectionUpperCase, QsciCommand::ZoomIn, QsciCommand::ZoomOut}) {
    if (QsciCommand* c = standardCommands()->find(cmd)) {
      c->setKey(0);
      c->setAlternateKey(0);
    }
  }

  ConnectAccessibility();

  const QPalette pal = palette();
  setFont(QApplication::font());
  SetTabStops(QFontMetrics(font()).averageCharWidth());
  setPaper(pal.color(QPalette::Base));
  setColor(pal.color(QPalette::Text));
  setSelectionBackgroundColor(pal.color(QPalette::Highlight));
  setSelectionForegroundColor(pal.color(QPalette::HighlightedText));
  setCaretForegroundColor(pal.color(QPalette::Text));
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void HostsBox::SetUpDocument() { SendScintilla(SCI_SETLEXER, static_cast<unsigned long>(SCLEX_NULL)); }

std::intptr_t HostsBox::Send(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  return SendScintilla(message, static_cast<unsigned long>(wParam), static_cast<long>(lParam));
}

int HostsBox::LoaderAddData(void* loader, std::string_view piece) {
  return static_cast<ILoader*>(loader)->AddData(piece.data(), static_cast<std::ptrdiff_t>(piece.size()));
}

int HostsBox::LoaderRelease(void* loader) { return static_cast<ILoader*>(loader)->Release(); }

void* HostsBox::LoaderToDocument(void* loader) { return static_cast<ILoader*>(loader)->ConvertToDocument(); }

void HostsBox::ConnectAccessibility() {
  // A screen reader follows the caret and the selection (QScintilla tells
  // it of every edit); nothing is counted while none is running. Typing
  // moves the caret with the text, which Scintilla reports as a change of
  // content alone: the caret's own place tells that it moved.
  connect(this, &QsciScintillaBase::SCN_UPDATEUI, this, [this](int updated) {
    if (!(updated & (SC_UPDATE_SELECTION | SC_UPDATE_CONTENT)) || !QAccessible::isActive()) return;
    RunGuarded(this, [this, updated] {
      const std::size_t caret = Caret();
      if (!(updated & SC_UPDATE_SELECTION) && caret == toldCaret_) return;
      toldCaret_ = caret;
      QAccessibleTextCursorEvent moved(this, static_cast<int>(Utf16Of(caret)));
      QAccessible::updateAccessibility(&moved);
      if (SelectionStart() == SelectionEnd()) return;
      QAccessibleTextSelectionEvent selected(this, static_cast<int>(Utf16Of(SelectionStart())),
                                             static_cast<int>(Utf16Of(SelectionEnd())));
      QAccessible::updateAccessibility(&selected);
    });
  });
}

void HostsBox::ReplaceShown(std::size_t from, std::size_t to, std::string_view utf8) {
  // The box's own replacement sends no change notices, and QScintilla
  // tells of none. A screen reader hears of a change the size of a few
  // entries (a block, an unblock, another program's edit); of a larger one,
  // such as the whole file at start, only where the caret then stands: the
  // text itself would go to it over the bus, megabytes of it.
  constexpr std::size_t kToldAtMost = std::size_t(64) << 10;  // bytes
  if (!QAccessible::isActive() || to - from > kToldAtMost || utf8.size() > kToldAtMost) {
    Replace(from, to, utf8);
    return;
  }
  const std::string_view old = Utf8().substr(from, to - from);
  const QString before = QString::fromUtf8(old.data(), static_cast<qsizetype>(old.size()));
  const auto at = static_cast<int>(Utf16Of(from));
  Replace(from, to, utf8);
  QAccessibleTextUpdateEvent updated(this, at, before, QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
  QAccessible::updateAccessibility(&updated);
}

void HostsBox::keyPressEvent(QKeyEvent* e) {
  RunGuarded(this, [&] { Key(e); });
}

void HostsBox::contextMenuEvent(QContextMenuEvent* e) {
  RunGuarded(this, [&] { ShowContextMenu(e); });
}

void HostsBox::Key(QKeyEvent* e) {
  // As in a text box on a form, Tab and Shift+Tab move through the window's
  // tab order and Ctrl+Tab types a TAB. QScintilla keeps Tab for itself.
  const bool tab = e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab;
  if (tab && !(e->modifiers() & Qt::ControlModifier)) {
    QWidget::focusNextPrevChild(e->key() == Qt::Key_Tab && !(e->modifiers() & Qt::ShiftModifier));
    return;
  }
  if (e->key() == Qt::Key_Tab && e->modifiers() == Qt::ControlModifier) {
    TypeTab();
    return;
  }
  QsciScintilla::keyPressEvent(e);
}

void HostsBox::ShowContextMenu(QContextMenuEvent* e) {
  QMenu menu(this);
  for (const MenuItem& item : ContextMenu()) {
    if (item.label.empty()) {
      menu.addSeparator();
      continue;
    }
    const unsigned command = item.command;
    menu.addAction(QString::fromStdU16String(std::u16string(item.label)), this,
                   Guarded(this, [this, command] { Do(command); }))
        ->setEnabled(CanDo(command));
  }
  menu.exec(e->globalPos());
}

}  // namespace ui::qt
