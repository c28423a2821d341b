#include "ui/main/qt/hosts_box.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPalette>

#include "ui/qt/guard.h"

// The numbers the shared box sends are those of the QScintilla built with.
#define QUELBRIN_SCINTILLA_CHECK(name, scintillaName, number) \
  static_assert(static_cast<long long>(ui::name) == static_cast<long long>(QsciScintillaBase::scintillaName), \
                #scintillaName);
QUELBRIN_SCINTILLA_NUMBERS(QUELBRIN_SCINTILLA_CHECK)
#undef QUELBRIN_SCINTILLA_CHECK

namespace ui::qt {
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
  SetUpAsTextBox();
  // QScintilla's own features that a text box has none of.
  SendScintilla(SCI_SETLEXER, static_cast<unsigned long>(SCLEX_NULL));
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

  const QPalette pal = palette();
  setFont(QApplication::font());
  setPaper(pal.color(QPalette::Base));
  setColor(pal.color(QPalette::Text));
  setSelectionBackgroundColor(pal.color(QPalette::Highlight));
  setSelectionForegroundColor(pal.color(QPalette::HighlightedText));
  setCaretForegroundColor(pal.color(QPalette::Text));
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

std::intptr_t HostsBox::Send(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  return SendScintilla(message, static_cast<unsigned long>(wParam), static_cast<long>(lParam));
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
