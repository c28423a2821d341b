#include "ui/main/hosts_box.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPalette>

#include "platform/utf8.h"

namespace ui {
namespace {

// QScintilla's own accessible for the editor counts every character up to
// the caret whenever the view changes, which on a large hosts file costs a
// quarter of a second at each keystroke near its end. While no assistive
// technology is running, the box gets a plain accessible instead; with one
// running, QScintilla's full text interface serves it.
QAccessibleInterface* PlainAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String(HostsBox::staticMetaObject.className()) && !QAccessible::isActive())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::EditableText);
  return nullptr;
}

}  // namespace

HostsBox::HostsBox(QWidget* parent) : QsciScintilla(parent) {
  static const bool factoryInstalled = (QAccessible::installFactory(PlainAccessible), true);
  (void)factoryInstalled;
  // A document without style bytes, and no lexer: the box never colours its
  // text, and a large file needs no second buffer of the same size.
  const long doc = SendScintilla(SCI_CREATEDOCUMENT, 0UL, static_cast<long>(SC_DOCUMENTOPTION_STYLES_NONE));
  SendScintilla(SCI_SETDOCPOINTER, 0UL, doc);
  SendScintilla(SCI_RELEASEDOCUMENT, 0UL, doc);
  SendScintilla(SCI_SETLEXER, static_cast<unsigned long>(SCLEX_NULL));
  setUtf8(true);
  setEolMode(EolWindows);
  setWrapMode(WrapNone);
  setMargins(0);
  setMarginWidth(0, 0);
  setMarginWidth(1, 0);
  setFolding(NoFoldStyle);
  setTabWidth(8);
  setCaretLineVisible(false);
  setBraceMatching(NoBraceMatch);
  setAutoIndent(false);
  setAutoCompletionSource(AcsNone);

  const QPalette pal = palette();
  setFont(QApplication::font());
  setPaper(pal.color(QPalette::Base));
  setColor(pal.color(QPalette::Text));
  setSelectionBackgroundColor(pal.color(QPalette::Highlight));
  setSelectionForegroundColor(pal.color(QPalette::HighlightedText));
  setCaretForegroundColor(pal.color(QPalette::Text));

  SendScintilla(SCI_SETHSCROLLBAR, 1);
  SendScintilla(SCI_SETVSCROLLBAR, 1);
  SendScintilla(SCI_SETSCROLLWIDTH, 1);
  SendScintilla(SCI_SETSCROLLWIDTHTRACKING, 1);
  SendScintilla(SCI_SETENDATLASTLINE, 1);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  // A plain text box has none of an editor's line commands.
  for (const QsciCommand::Command cmd :
       {QsciCommand::LineDuplicate, QsciCommand::SelectionDuplicate, QsciCommand::LineCut, QsciCommand::LineDelete,
        QsciCommand::LineCopy, QsciCommand::LineTranspose, QsciCommand::SelectionLowerCase,
        QsciCommand::SelectionUpperCase, QsciCommand::ZoomIn, QsciCommand::ZoomOut}) {
    if (QsciCommand* c = standardCommands()->find(cmd)) {
      c->setKey(0);
      c->setAlternateKey(0);
    }
  }
}

void HostsBox::SetContent(std::u16string_view text) { SetUtf8Content(platform::ToUtf8(text)); }

void HostsBox::SetUtf8Content(const std::string& bytes) {
  // Replacing the whole text sends no change notices: QScintilla would copy
  // the old and the new text for each of them.
  const long events = SendScintilla(SCI_GETMODEVENTMASK);
  SendScintilla(SCI_SETMODEVENTMASK, 0UL);
  SendScintilla(SCI_SETUNDOCOLLECTION, 0UL);
  SendScintilla(SCI_CLEARALL);
  SendScintilla(SCI_ALLOCATE, static_cast<unsigned long>(bytes.size() + 1));
  SendScintilla(SCI_APPENDTEXT, static_cast<unsigned long>(bytes.size()), bytes.data());
  SendScintilla(SCI_SETMODEVENTMASK, static_cast<unsigned long>(events));
  SendScintilla(SCI_SETUNDOCOLLECTION, 1UL);
  SendScintilla(SCI_EMPTYUNDOBUFFER);
  SendScintilla(SCI_SETSAVEPOINT);
}

std::u16string HostsBox::Content() const {
  const auto length = static_cast<std::size_t>(SendScintilla(SCI_GETLENGTH));
  const char* bytes = reinterpret_cast<const char*>(SendScintilla(SCI_GETCHARACTERPOINTER));
  return platform::FromUtf8(std::string_view(bytes, length));
}

void HostsBox::CaretToEnd() { SendScintilla(SCI_DOCUMENTEND); }

void HostsBox::keyPressEvent(QKeyEvent* e) {
  // As in a text box on a form, Tab moves to the next control and Ctrl+Tab
  // types a TAB.
  if ((e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) && !(e->modifiers() & Qt::ControlModifier)) {
    focusNextPrevChild(e->key() == Qt::Key_Tab && !(e->modifiers() & Qt::ShiftModifier));
    return;
  }
  if (e->key() == Qt::Key_Tab && e->modifiers() == Qt::ControlModifier) {
    SendScintilla(SCI_REPLACESEL, "\t");
    return;
  }
  QsciScintilla::keyPressEvent(e);
}

void HostsBox::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  const bool hasSelection = hasSelectedText();
  menu.addAction(QStringLiteral("撤消(&U)"), this, &QsciScintilla::undo)->setEnabled(isUndoAvailable());
  menu.addSeparator();
  menu.addAction(QStringLiteral("剪切(&T)"), this, &QsciScintilla::cut)->setEnabled(hasSelection && !isReadOnly());
  menu.addAction(QStringLiteral("复制(&C)"), this, &QsciScintilla::copy)->setEnabled(hasSelection);
  menu.addAction(QStringLiteral("粘贴(&P)"), this, &QsciScintilla::paste)->setEnabled(!isReadOnly());
  menu.addAction(QStringLiteral("删除(&D)"), this, &QsciScintilla::removeSelectedText)->setEnabled(hasSelection);
  menu.addSeparator();
  menu.addAction(QStringLiteral("全选(&A)"), this, [this] { selectAll(); });
  menu.exec(e->globalPos());
}

}  // namespace ui
