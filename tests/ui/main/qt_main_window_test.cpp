#include "ui/main/qt/main_window.h"

#include <sys/stat.h>

#include <QAccessible>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "text/codepage.h"
#include "platform/shell.h"
#include "text/utf8.h"
#include "tests/support/environment.h"
#include "tests/support/fake_services.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/support/ui_test_support.h"
#include "ui/main/qt/hosts_box.h"
#include "ui/qt/appearance.h"

using test_support::FailingFiles;

// A hosts box that throws when told to, as a decoder or an allocation can.
class ThrowingBox : public ui::qt::HostsBox {
 public:
  using HostsBox::HostsBox;
  std::intptr_t Send(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
    if (throws) throw std::runtime_error("the box threw");
    return HostsBox::Send(message, wParam, lParam);
  }
  bool throws = false;
};

using test_support::MessageBoxes;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;

class QtMainWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> dir_;
  FailingFiles files_;
  test_support::FakeEnvironment environment_;
  std::unique_ptr<ui::qt::MainWindow> w_;

  template <typename T>
  T* Control(const char* name) {
    T* c = w_->findChild<T*>(QLatin1String(name));
    if (!c) qFatal("no control %s", name);
    return c;
  }
  ui::qt::HostsBox* Box() { return Control<ui::qt::HostsBox>("Text2"); }
  // The box's whole text as Unicode, with any byte escapes kept as they are.
  std::u16string BoxText() { return platform::FromUtf8(w_->HostsText()); }
  void SetBox(std::u16string_view text) { w_->ReplaceHostsText(0, w_->HostsText().size(), platform::ToUtf8(text)); }
  QLabel* Msg() { return Control<QLabel>("lblMsg"); }
  std::string File() { return ReadBytes(dir_->HostsFile()); }
  void Click(const char* button) { QTest::mouseClick(Control<QPushButton>(button), Qt::LeftButton); }
  std::unique_ptr<ui::qt::MainWindow> NewWindow() {
    return std::make_unique<ui::qt::MainWindow>(files_, platform::SystemShell(), platform::SystemNameCache(),
                                                platform::SystemElevation(), environment_);
  }
  bool Start(const std::string& bytes) {
    WriteBytes(dir_->HostsFile(), bytes);
    w_ = NewWindow();
    return w_->form().Form_Load();
  }
  void Type(const QString& host) {
    Control<QLineEdit>("Text1")->clear();
    QTest::keyClicks(Control<QLineEdit>("Text1"), host);
  }

  // Keys as the window system delivers them to the active window.
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(w_->windowHandle(), key, modifiers);
  }
  QString Focus() { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }
  void Activate() {
    w_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
  }

 private slots:
  void initTestCase() { ui::qt::ApplyDefaultFont(); }

  void init() {
    dir_ = std::make_unique<TempDir>();
    files_ = FailingFiles();
    environment_ = test_support::FakeEnvironment(dir_->ComSpecText());
  }

  void cleanup() {
    w_.reset();
    dir_.reset();
  }

  void startUpShowsTheTidiedFileWithTheCaretAtTheEnd() {
    QVERIFY(Start("127.0.0.1 localhost\r\n# a     b\r\n0.0.0.0 x.example\r\n"));
    QCOMPARE(File(), std::string("127.0.0.1\tlocalhost #\r\n# a\tb\r\n0.0.0.0 x.example\r\n"));
    QCOMPARE(BoxText(), std::u16string(u"127.0.0.1\tlocalhost #\r\n# a\tb\r\n0.0.0.0 x.example"));
    int line = 0, index = 0;
    Box()->getCursorPosition(&line, &index);
    QCOMPARE(line, 2);
    QCOMPARE(index, 17);
    QVERIFY(w_->isVisible());
    QCOMPARE(w_->windowTitle(), QStringLiteral("Quelbrin"));
    QVERIFY(Control<QLineEdit>("Text1")->hasFocus());
    QVERIFY(Msg()->isVisible());
    QVERIFY(Msg()->text().isEmpty());
  }

  void controlsStandWhereTheLayoutPutsThemAndShowTheirWholeText() {
    QVERIFY(Start(""));
    QCOMPARE(w_->size(), QSize(634, 374));
    // Qt lays out in logical pixels, 96 to the inch.
    const auto px = [](int twips) { return ui::PixelsOf(twips, 96); };
    for (const ui::ControlSpec& row : frmMain::Spec().controls) {
      const std::string name(row.name);
      QWidget* c = Control<QWidget>(name.c_str());
      const ui::Twips& t = row.place;
      QVERIFY2(c->x() == px(t.left) && c->y() == px(t.top), name.c_str());
      if (row.kind == ui::Kind::Line) {  // its place is its end points
        QVERIFY2(c->geometry().right() == px(t.width) && c->geometry().bottom() == px(t.height), name.c_str());
        continue;
      }
      QVERIFY2(c->width() == px(t.width) && c->height() == px(t.height), name.c_str());
      if (row.kind == ui::Kind::Button)
        QCOMPARE(static_cast<QPushButton*>(c)->text(), ui::qt::Q(row.caption));
      if (row.kind == ui::Kind::TextBox)
        QCOMPARE(static_cast<QLineEdit*>(c)->text(), ui::qt::Q(row.caption));
    }
    for (const char* name : {"Command1", "Command2", "Command3", "Command4", "Command5"}) {
      auto* b = Control<QPushButton>(name);
      QVERIFY2(b->fontMetrics().horizontalAdvance(b->text()) + 8 <= b->width(), name);
      QVERIFY2(b->fontMetrics().height() <= b->height() - 4, name);
    }
    auto* help = Control<QLabel>("Label1");
    QVERIFY2(help->heightForWidth(help->width()) <= help->height(),
             qPrintable(QString::number(help->heightForWidth(help->width()))));
    QVERIFY(help->text().contains(QStringLiteral("左边是屏蔽还是移除指定的网址")));
    QVERIFY(help->text().contains(QStringLiteral("(去掉引号)。")));
    QCOMPARE(Control<QPushButton>("Command3")->text(), QStringLiteral("将上述内容全部写入Hosts文件"));
    QCOMPARE(Control<QPushButton>("Command4")->text(), QStringLiteral("显示Hosts文件内容"));
    QCOMPARE(Control<QPushButton>("Command5")->text(), QStringLiteral("关于"));
  }

  void tabOrderRunsThroughTheControlsInTurn() {
    QVERIFY(Start(""));
    QStringList order;
    QWidget* w = Control<QWidget>("Text1");
    for (int i = 0; i < 7; ++i, w = w->nextInFocusChain()) {
      while (!(w->focusPolicy() & Qt::TabFocus)) w = w->nextInFocusChain();
      order << w->objectName();
    }
    QCOMPARE(order, QStringList({"Text1", "Command1", "Command2", "Text2", "Command3", "Command4", "Command5"}));
  }

  void tabAndShiftTabRunThroughTheWholeTabOrder() {
    QVERIFY(Start("a"));
    Activate();
    const QStringList order{"Text1", "Command1", "Command2", "Text2", "Command3", "Command4", "Command5"};
    QCOMPARE(Focus(), order.front());
    for (qsizetype i = 1; i <= order.size(); ++i) {  // and round to the start again
      Key(Qt::Key_Tab);
      QCOMPARE(Focus(), order[i % order.size()]);
    }
    for (qsizetype i = order.size() - 1; i >= 0; --i) {
      Key(Qt::Key_Backtab, Qt::ShiftModifier);
      QCOMPARE(Focus(), order[i]);
    }
    QCOMPARE(BoxText(), std::u16string(u"a"));  // no TAB typed on the way
  }

  void tabbingIntoTheHostsBoxKeepsTheCaretAndSelectsNothing() {
    QVERIFY(Start("127.0.0.1\tlocalhost #\r\n# ads\r\n"));
    Activate();
    const struct {
      const char* from;
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
    } ways[] = {{"Command2", Qt::Key_Tab, Qt::NoModifier}, {"Command3", Qt::Key_Backtab, Qt::ShiftModifier}};
    for (const auto& way : ways) {
      Box()->Select(12, 12);
      Control<QWidget>(way.from)->setFocus();
      Key(way.key, way.modifiers);
      QCOMPARE(Focus(), QStringLiteral("Text2"));
      QCOMPARE(Box()->SelectionStart(), 12u);
      QCOMPARE(Box()->SelectionEnd(), 12u);
    }
    Key(Qt::Key_X);
    QCOMPARE(BoxText(), std::u16string(u"127.0.0.1\tloxcalhost #\r\n# ads"));  // typed at the caret, over nothing
  }

  void tabStopsAreEightAverageCharactersOfTheFont() {
    QVERIFY(Start("\tx\r\n127.0.0.1\tlocalhost #"));
    const int average = QFontMetrics(Box()->font()).averageCharWidth();
    const auto blank = static_cast<int>(Box()->SendScintilla(QsciScintillaBase::SCI_TEXTWIDTH, QsciScintillaBase::STYLE_DEFAULT, " "));
    const auto x = [this](unsigned long at) {
      return static_cast<int>(Box()->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, static_cast<long>(at)));
    };
    const int stop = x(1) - x(0);
    QVERIFY2(2 * std::abs(stop - 8 * average) <= blank, qPrintable(QStringLiteral("%1 against %2").arg(stop).arg(average)));
    QCOMPARE(x(4 + 10) - x(4), stop);
  }

  // The window as a screen reader finds it: every control by its role and
  // name, and the hosts box's text read and edited through its text
  // interfaces, in UTF-16 offsets.
  void aScreenReaderFindsEveryControlByRoleAndName() {
    QVERIFY(Start(""));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(w_.get());
    QVERIFY(window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Quelbrin"));
    std::map<QString, QAccessibleInterface*> found;
    for (int i = 0; i < window->childCount(); ++i)
      if (QAccessibleInterface* child = window->child(i); child && child->object())
        found[child->object()->objectName()] = child;
    const struct {
      const char* name;
      QAccessible::Role role;
      QString accessibleName;
    } table[] = {
        {"Text1", QAccessible::EditableText, QStringLiteral("要屏蔽或解开的网址")},
        {"Command1", QAccessible::Button, QStringLiteral("屏蔽框中网址")},
        {"Command2", QAccessible::Button, QStringLiteral("解开框中网址")},
        {"Text2", QAccessible::EditableText, QStringLiteral("Hosts文件内容")},
        {"Command3", QAccessible::Button, QStringLiteral("将上述内容全部写入Hosts文件")},
        {"Command4", QAccessible::Button, QStringLiteral("显示Hosts文件内容")},
        {"Command5", QAccessible::Button, QStringLiteral("关于")},
        {"lblMsg", QAccessible::StaticText, QString()},
    };
    for (const auto& row : table) {
      QVERIFY2(found.count(QLatin1String(row.name)), row.name);
      QAccessibleInterface* control = found.at(QLatin1String(row.name));
      QCOMPARE(control->role(), row.role);
      QCOMPARE(control->text(QAccessible::Name), row.accessibleName);
    }
    QAccessibleInterface* help = found.at(QStringLiteral("Label1"));
    QCOMPARE(help->role(), QAccessible::StaticText);
    QVERIFY(help->text(QAccessible::Name).startsWith(QStringLiteral("左边是屏蔽还是移除指定的网址")));
    QVERIFY(found.at(QStringLiteral("Text2"))->state().multiLine);
    QVERIFY(found.at(QStringLiteral("Text2"))->state().editable);
    QVERIFY(found.at(QStringLiteral("Text1"))->textInterface());
  }

  void aScreenReaderReadsAndEditsTheHostsText() {
    QVERIFY(Start("127.0.0.1\tlocalhost #\r\n# \xD6\xD0\xCE\xC4 ads\r\n0.0.0.0\tx.example\r\n"));  // 中文 in code page 936
    const QString content = QStringLiteral("127.0.0.1\tlocalhost #\r\n# 中文 ads\r\n0.0.0.0\tx.example");
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(Box());
    QVERIFY(box);
    QAccessibleTextInterface* text = box->textInterface();
    QVERIFY(text);
    // The index of lines in UTF-16 units costs nothing until the text is asked for.
    QCOMPARE(Box()->SendScintilla(QsciScintillaBase::SCI_GETLINECHARACTERINDEX), 0L);
    QCOMPARE(text->characterCount(), content.size());
    QCOMPARE(Box()->SendScintilla(QsciScintillaBase::SCI_GETLINECHARACTERINDEX),
             static_cast<long>(QsciScintillaBase::SC_LINECHARACTERINDEX_UTF16));
    QCOMPARE(text->text(0, text->characterCount()), content);
    QCOMPARE(text->text(24, 29), QStringLiteral(" 中文 a"));  // offsets in characters, not bytes
    QCOMPARE(text->cursorPosition(), content.size());
    int start = 0, end = 0;
    QCOMPARE(text->textAtOffset(26, QAccessible::LineBoundary, &start, &end), QStringLiteral("# 中文 ads\r\n"));
    QCOMPARE(start, 23);
    QCOMPARE(end, 33);
    QCOMPARE(text->textAtOffset(29, QAccessible::WordBoundary, &start, &end), QStringLiteral("ads"));
    QCOMPARE(start, 28);
    QCOMPARE(text->textAfterOffset(26, QAccessible::LineBoundary, &start, &end), QStringLiteral("0.0.0.0\tx.example"));
    QCOMPARE(text->textBeforeOffset(26, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("127.0.0.1\tlocalhost #\r\n"));
    text->setCursorPosition(27);
    QCOMPARE(text->cursorPosition(), 27);
    QCOMPARE(Box()->Caret(), std::size_t(31));  // after "中文", three bytes each in UTF-8
    text->setSelection(0, 25, 27);
    QCOMPARE(Box()->selectedText(), QStringLiteral("中文"));
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(start, 25);
    QCOMPARE(end, 27);
    QVERIFY(text->characterRect(25).isValid());
    QCOMPARE(text->offsetAtPoint(text->characterRect(25).center()), 25);

    QAccessibleEditableTextInterface* edit = box->editableTextInterface();
    QVERIFY(edit);
    edit->replaceText(25, 27, QStringLiteral("广告"));
    edit->insertText(0, QStringLiteral("# 头\r\n"));
    edit->deleteText(text->characterCount() - 9, text->characterCount());
    QCOMPARE(BoxText(), std::u16string(u"# 头\r\n127.0.0.1\tlocalhost #\r\n# 广告 ads\r\n0.0.0.0\t"));
    QVERIFY(Box()->isUndoAvailable());  // as a user's edit
  }

  void ctrlTabTypesATabInTheHostsBox() {
    QVERIFY(Start("a"));
    Activate();
    Box()->setFocus();
    Key(Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(Focus(), QStringLiteral("Text2"));
    QCOMPARE(BoxText(), std::u16string(u"a\t"));
  }

  void enterAndSpacePressTheFocusedButton() {
    QVERIFY(Start("a"));
    Activate();
    SetBox(u"b");
    Control<QPushButton>("Command3")->setFocus();
    Key(Qt::Key_Return);
    QCOMPARE(File(), std::string("b\r\n"));
    QCOMPARE(Msg()->text(), QStringLiteral("写入完毕！"));
    WriteBytes(dir_->HostsFile(), "c\r\n");
    Control<QPushButton>("Command4")->setFocus();
    Key(Qt::Key_Space);
    QCOMPARE(BoxText(), std::u16string(u"c"));
    WriteBytes(dir_->HostsFile(), "d\r\n");
    Key(Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(BoxText(), std::u16string(u"d"));
  }

  void escapeDoesNothing() {
    QVERIFY(Start("a"));
    Activate();
    Key(Qt::Key_Escape);
    QVERIFY(w_->isVisible());
    QCOMPARE(Focus(), QStringLiteral("Text1"));
  }

  void ctrlFOpensAModelessFindWindowThatFindsAndF3FindsAgain() {
    QVERIFY(Start("127.0.0.1\tads.example #\r\n# ads\r\n"));
    Activate();
    Key(Qt::Key_F, Qt::ControlModifier);
    auto* find = w_->findDialog();
    QVERIFY(find);
    QTRY_VERIFY(find->isVisible());
    QVERIFY(!find->isModal());
    auto* what = find->findChild<QLineEdit*>(QStringLiteral("Text1"));
    QCOMPARE(what->text(), QStringLiteral("example.com"));  // the host box's text
    QCOMPARE(QAccessible::queryAccessibleInterface(what)->text(QAccessible::Name), QStringLiteral("查找内容"));
    what->setText(QStringLiteral("ads"));
    QVERIFY(what->hasFocus());
    Box()->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0UL);
    QTest::keyClick(find->windowHandle(), Qt::Key_Return);
    QCOMPARE(Box()->selectedText(), QStringLiteral("ads"));
    int line = 0, index = 0, line2 = 0, index2 = 0;
    Box()->getSelection(&line, &index, &line2, &index2);
    QCOMPARE(line, 0);

    w_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    Key(Qt::Key_F3);
    Box()->getSelection(&line, &index, &line2, &index2);
    QCOMPARE(line, 1);
    QCOMPARE(index, 2);
    Key(Qt::Key_F3, Qt::ShiftModifier);
    Box()->getSelection(&line, &index, &line2, &index2);
    QCOMPARE(line, 0);
    QCOMPARE(BoxText(), std::u16string(u"127.0.0.1\tads.example #\r\n# ads"));  // nothing changed

    // The main window stays usable meanwhile, and Esc closes the find window.
    QVERIFY(find->isVisible());
    Click("Command4");
    find->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(find));
    QTest::keyClick(find->windowHandle(), Qt::Key_Escape);
    QTRY_VERIFY(!w_->findDialog());
  }

  // Tab enters the direction buttons at the one that is checked, from
  // either side, and leaves them as one stop; arrows move the choice.
  void tabEntersTheDirectionsAtTheCheckedOne() {
    QVERIFY(Start("a"));
    Activate();
    Key(Qt::Key_F, Qt::ControlModifier);
    auto* find = w_->findDialog();
    QVERIFY(find);
    QTRY_VERIFY(find->isActiveWindow());
    QVERIFY(find->findChild<QAbstractButton*>(QStringLiteral("Option2"))->isChecked());  // down, at first
    find->findChild<QWidget*>(QStringLiteral("Check1"))->setFocus();
    const struct {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      const char* lands;
    } steps[] = {{Qt::Key_Tab, Qt::NoModifier, "Option2"},   {Qt::Key_Tab, Qt::NoModifier, "Command1"},
                 {Qt::Key_Backtab, Qt::ShiftModifier, "Option2"}, {Qt::Key_Left, Qt::NoModifier, "Option1"},
                 {Qt::Key_Backtab, Qt::ShiftModifier, "Check1"},  {Qt::Key_Tab, Qt::NoModifier, "Option1"},
                 {Qt::Key_Tab, Qt::NoModifier, "Command1"}};
    for (const auto& step : steps) {
      QTest::keyClick(find->windowHandle(), step.key, step.modifiers);
      QCOMPARE(Focus(), QLatin1String(step.lands));
    }
    QVERIFY(find->findChild<QAbstractButton*>(QStringLiteral("Option1"))->isChecked());
    QVERIFY(!find->findChild<QAbstractButton*>(QStringLiteral("Option2"))->isChecked());
  }

  void findingNothingSaysSo() {
    QVERIFY(Start("a"));
    Activate();
    MessageBoxes boxes;
    Key(Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(w_->findDialog() && w_->findDialog()->isVisible());
    QTest::mouseClick(w_->findDialog()->findChild<QPushButton*>(QStringLiteral("Command1")), Qt::LeftButton);
    QTRY_COMPARE(boxes.texts.size(), 1);
    QCOMPARE(boxes.texts.front(), QStringLiteral("找不到“example.com”"));
  }

  void writeAllWritesTheBoxAsItStands() {
    QVERIFY(Start("a\r\nb\r\n"));
    Click("Command3");
    QCOMPARE(File(), std::string("a\r\nb\r\n"));
    QCOMPARE(Msg()->text(), QStringLiteral("写入完毕！"));

    SetBox(u"中文\r\nx\r\n");
    Click("Command3");
    QCOMPARE(File(), std::string("\xD6\xD0\xCE\xC4\r\nx\r\n\r\n"));
    QCOMPARE(BoxText(), std::u16string(u"中文\r\nx\r\n"));  // not reloaded

    SetBox(u"");
    Click("Command3");
    QCOMPARE(File(), std::string("\r\n"));
  }

  // Another program changed the file after it was shown: write all asks, in
  // a box of three buttons, and does what the one pressed says.
  void writeAllAsksBeforeWritingOverAnotherProgramsChange() {
    const std::string theirs = "127.0.0.1\tlocalhost #\r\n127.0.0.1\ttheirs.example #\r\n";
    const struct {
      QString press;
      std::string file;
      std::u16string box;
    } answers[] = {
        {QStringLiteral("取消"), theirs, u"# mine"},
        {QStringLiteral("重新显示"), theirs, u"127.0.0.1\tlocalhost #\r\n127.0.0.1\ttheirs.example #"},
        {QStringLiteral("仍然写入"), "# mine\r\n", u"# mine"},
    };
    for (const auto& answer : answers) {
      QVERIFY(Start("127.0.0.1\tlocalhost #\r\n"));
      SetBox(u"# mine");
      WriteBytes(dir_->HostsFile(), theirs);
      MessageBoxes boxes(answer.press);
      Click("Command3");
      QCOMPARE(boxes.texts.size(), 1);
      QVERIFY(boxes.texts.front().contains(QStringLiteral("已被其他程序修改")));
      QCOMPARE(boxes.icons.front(), QMessageBox::Warning);
      QStringList captions = boxes.buttons.front();
      captions.sort();
      QStringList expected{QStringLiteral("仍然写入"), QStringLiteral("重新显示"), QStringLiteral("取消")};
      expected.sort();
      QCOMPARE(captions, expected);
      QCOMPARE(File(), answer.file);
      QCOMPARE(BoxText(), answer.box);
    }
  }

  // The question at 96 DPI, as the offscreen screen has it: no button's
  // caption is broken, in its button or where the text names it.
  void theQuestionBreaksNoCaptionAcrossLines() {
    QVERIFY(Start("a\r\n"));
    SetBox(u"# mine");
    WriteBytes(dir_->HostsFile(), "b\r\n");
    MessageBoxes boxes(QStringLiteral("取消"));
    int named = 0;
    boxes.look = [&](QMessageBox* box) {
      for (QAbstractButton* button : box->buttons())
        QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) + 8 <= button->width(),
                 qPrintable(button->text()));
      auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      QVERIFY(label);
      for (const QString& line : label->text().split(u'\n')) {
        if (!line.contains(u'“')) continue;
        ++named;
        QVERIFY2(label->fontMetrics().horizontalAdvance(line) <= label->contentsRect().width(), qPrintable(line));
      }
    };
    Click("Command3");
    QCOMPARE(boxes.texts.size(), 1);
    QCOMPARE(named, 2);
    QCOMPARE(File(), std::string("b\r\n"));
  }

  // Enter and Esc give the safe answer, which changes nothing: "取消" of the
  // question of a read-only file and of the one of another program's change.
  void enterAndEscAnswerTheQuestionsWithCancel() {
    const std::string shown = "127.0.0.1\tlocalhost #\r\n";
    const std::string theirs = shown + "127.0.0.1\ttheirs.example #\r\n";
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
      QVERIFY(Start(shown));
      QCOMPARE(::chmod(dir_->HostsFile().c_str(), 0444), 0);
      Type(QStringLiteral("x.example"));
      {
        MessageBoxes boxes(key);
        Click("Command1");
        QCOMPARE(boxes.texts.size(), 1);  // the question alone: no failure after it
        QVERIFY(boxes.texts.front().contains(QStringLiteral("只读")));
        QStringList captions = boxes.buttons.front();
        captions.sort();
        QStringList expected{QStringLiteral("仍然写入"), QStringLiteral("取消")};
        expected.sort();
        QCOMPARE(captions, expected);
        QCOMPARE(boxes.defaults.front(), QStringLiteral("取消"));
        QCOMPARE(boxes.escapes.front(), QStringLiteral("取消"));
      }
      QCOMPARE(File(), shown);
      QCOMPARE(::chmod(dir_->HostsFile().c_str(), 0644), 0);
      SetBox(u"# mine");
      WriteBytes(dir_->HostsFile(), theirs);
      {
        MessageBoxes boxes(key);
        Click("Command3");
        QCOMPARE(boxes.texts.size(), 1);
        QCOMPARE(boxes.defaults.front(), QStringLiteral("取消"));
        QCOMPARE(boxes.escapes.front(), QStringLiteral("取消"));
      }
      QCOMPARE(File(), theirs);
      QCOMPARE(BoxText(), std::u16string(u"# mine"));
    }
  }

  // A document of its own, filled from a thread of its own, becomes the
  // box's as a text box's: its settings, no undo, caret at the end, offsets
  // for a screen reader; more than the fill expected is taken too. A fill
  // that fails leaves the box empty.
  void aLoadFillsTheBoxAsATextBoxAndAFailureLeavesItEmpty() {
    QVERIFY(Start("a\r\n"));
    ui::qt::HostsBox* box = Box();
    const long tabWidth = box->SendScintilla(QsciScintillaBase::SCI_GETTABWIDTH);
    const std::string text = "\xE4\xB8\xAD\r\n" + std::string(std::size_t(9) << 20, 'x') + "\r\nend";
    std::thread::id filler;
    box->Load([&](const ui::ScintillaBox::Sink& sink, const ui::ScintillaBox::Expect& expect) {
      filler = std::this_thread::get_id();
      expect(text.size() / 2);
      for (std::size_t at = 0; at < text.size(); at += std::size_t(1) << 20)
        sink(std::string_view(text).substr(at, std::size_t(1) << 20));
    });
    QVERIFY(filler != std::this_thread::get_id());
    QVERIFY(box->Utf8() == text);
    QCOMPARE(box->SendScintilla(QsciScintillaBase::SCI_GETCODEPAGE), long(QsciScintillaBase::SC_CP_UTF8));
    QCOMPARE(box->SendScintilla(QsciScintillaBase::SCI_GETEOLMODE), long(QsciScintillaBase::SC_EOL_CRLF));
    QCOMPARE(box->SendScintilla(QsciScintillaBase::SCI_GETUSETABS), 1L);
    QCOMPARE(box->SendScintilla(QsciScintillaBase::SCI_GETTABWIDTH), tabWidth);
    QCOMPARE(box->SendScintilla(QsciScintillaBase::SCI_GETLEXER), long(QsciScintillaBase::SCLEX_NULL));
    QVERIFY(!box->Edited());
    QVERIFY(!box->isUndoAvailable());
    QCOMPARE(box->Caret(), text.size());
    QCOMPARE(box->Utf16Of(text.size()), text.size() - 2);  // 中 is one unit of three bytes
    QTest::keyClicks(box, QStringLiteral("!"));
    QVERIFY(box->Utf8() == text + "!");
    QVERIFY(box->isUndoAvailable());

    bool threw = false;
    try {
      box->Load([](const ui::ScintillaBox::Sink& sink, const ui::ScintillaBox::Expect& expect) {
        expect(10);
        sink("abc");
        throw std::runtime_error("no more");
      });
    } catch (const std::runtime_error&) {
      threw = true;
    }
    QVERIFY(threw);
    QCOMPARE(box->Length(), std::size_t(0));
  }

  void showAgainReplacesTheBoxWithTheFile() {
    QVERIFY(Start("a"));
    SetBox(u"edited");
    WriteBytes(dir_->HostsFile(), "changed\r\nelsewhere\r\n");
    Click("Command4");
    QCOMPARE(BoxText(), std::u16string(u"changed\r\nelsewhere"));
  }

  void theBoxIsTheFileAfterEveryCommandWhateverChangedItMeanwhile() {
    QVERIFY(Start("# head\r\n127.0.0.1\tkeep.example #\r\n# 中间\r\n127.0.0.1\tlast.example #\r\n"));
    // Each step with an unsaved edit in the box or without, and with the file
    // changed by another program before it or left as the last step left it.
    const struct {
      const char* file;
      const char* button;
      bool typed;
    } steps[] = {
        {"# head\r\n127.0.0.1\tkeep.example #\r\n# 中间\r\n127.0.0.1\tlast.example #\r\nappended\r\n", "Command4", true},
        {"# head\r\n# \xD6\xD0\xBC\xE4\r\n127.0.0.1\tlast.example #\r\n", "Command1", true},
        {nullptr, "Command2", false},
        {nullptr, "Command1", false},
        {nullptr, "Command1", false},
        {"# head edited in the middle\r\n127.0.0.1\tx.example #\r\n", "Command2", false},
        {"", "Command4", true},
        {"\xFF\xC3\xA9 other bytes\r\n", "Command1", true},
        {nullptr, "Command2", false},
    };
    Type(QStringLiteral("x.example"));
    for (const auto& step : steps) {
      if (step.typed) {
        QTest::keyClicks(Box(), QStringLiteral("unsaved"));
        QVERIFY(Box()->isUndoAvailable());
      }
      if (step.file) WriteBytes(dir_->HostsFile(), step.file);
      Click(step.button);
      const std::string file = File();
      const std::u16string text = platform::AnsiToUnicode(
          file.size() >= 2 && file.substr(file.size() - 2) == "\r\n" ? file.substr(0, file.size() - 2) : file);
      QCOMPARE(BoxText(), text);
      QVERIFY(!Box()->isUndoAvailable());
      int line = 0, index = 0;
      Box()->getCursorPosition(&line, &index);
      QCOMPARE(line, Box()->lines() - 1);
      QCOMPARE(Box()->SelectionStart(), Box()->Utf8().size());
    }
  }

  void bytesTheCodePageDoesNotKnowSurviveTheBox() {
    const std::string odd = "\xEF\xBB\xBF# caf\xC3\xA9 \xE4\xB8\xAD\r\n\xFF\x81\r\n";
    QVERIFY(Start(odd));
    Click("Command3");
    QCOMPARE(File(), odd);
  }

  void statusMessagesVanishAtTheNextTick() {
    QVERIFY(Start("a"));
    auto* timer = w_->findChild<QTimer*>(QStringLiteral("Timer1"));
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 2000);
    Click("Command3");
    QVERIFY(Msg()->isVisible());
    Type(QStringLiteral("x.example"));
    Click("Command1");
    QCOMPARE(Msg()->text(), QStringLiteral("屏蔽完毕！"));
    QVERIFY(Msg()->width() >= Msg()->fontMetrics().horizontalAdvance(Msg()->text()));
    QTRY_VERIFY_WITH_TIMEOUT(!Msg()->isVisible(), 2500);
    QVERIFY(Msg()->text().isEmpty());
  }

  void aFailedWriteIsShownAsAFailure() {
    QVERIFY(Start("a"));
    files_.failWrite = true;
    MessageBoxes boxes;
    Click("Command3");
    QCOMPARE(Msg()->text(), QStringLiteral("写入失败！"));
    QCOMPARE(boxes.texts.size(), 1);
    QCOMPARE(boxes.icons.front(), QMessageBox::Warning);
    QVERIFY(boxes.texts.front().contains(QString::fromStdString((dir_->path()).string())));
    QVERIFY(boxes.texts.front().contains(QStringLiteral("Permission denied")));
    QVERIFY(boxes.texts.front().contains(QStringLiteral("管理员权限")));
    QCOMPARE(File(), std::string("a\r\n"));
  }

  // The button that closes a box is worded as the rest of the program,
  // whatever the locale: never Qt's "OK".
  void aBoxsOwnButtonIsChineseUnderAnyLocale() {
    const QLocale before;
    for (const char* name : {"C", "zh_CN"}) {
      QLocale::setDefault(QLocale(QLatin1String(name)));
      QVERIFY(Start("a"));
      files_.throwOnRead = true;
      MessageBoxes boxes(QStringLiteral("确定"));
      Click("Command4");  // what the read throws
      QTRY_COMPARE(boxes.texts.size(), 1);
      Activate();
      Key(Qt::Key_F, Qt::ControlModifier);  // and what is not there
      QTRY_VERIFY(w_->findDialog() && w_->findDialog()->isVisible());
      QTest::mouseClick(w_->findDialog()->findChild<QPushButton*>(QStringLiteral("Command1")), Qt::LeftButton);
      QTRY_COMPARE(boxes.texts.size(), 2);
      QCOMPARE(boxes.buttons, (QList<QStringList>{{QStringLiteral("确定")}, {QStringLiteral("确定")}}));
      files_.throwOnRead = false;
    }
    QLocale::setDefault(before);
  }

  void aFailedTidyWriteAtStartIsShownAndTheFileStillShows() {
    files_.failWrite = true;
    MessageBoxes boxes;
    QVERIFY(Start("127.0.0.1 localhost"));
    QCOMPARE(Msg()->text(), QStringLiteral("写入失败！"));
    QCOMPARE(boxes.texts.size(), 1);
    QCOMPARE(BoxText(), std::u16string(u"127.0.0.1 localhost"));
  }

  // An exception stops where Qt calls in, at a slot or at an event handler:
  // a box says so, and the window goes on.
  void anExceptionInAClickIsShownInABoxAndTheWindowGoesOn() {
    QVERIFY(Start("a"));
    files_.throwOnRead = true;
    // Write all reads the file on a thread of its own: what that throws is
    // thrown again on the window's.
    for (const char* button : {"Command4", "Command3"}) {
      MessageBoxes boxes;
      Click(button);
      QTRY_COMPARE(boxes.texts.size(), 1);
      QCOMPARE(boxes.icons.front(), QMessageBox::Critical);
      QVERIFY(boxes.texts.front().contains(QStringLiteral("程序出现意外错误")));
      QVERIFY(boxes.texts.front().contains(QStringLiteral("thrown on purpose")));
    }
    QCOMPARE(File(), std::string("a\r\n"));
    files_.throwOnRead = false;
    WriteBytes(dir_->HostsFile(), "changed\r\n");
    Click("Command4");
    QCOMPARE(BoxText(), std::u16string(u"changed"));
  }

  void anExceptionInTheHostsBoxsKeysIsShownInABoxAndTheBoxGoesOn() {
    QWidget window;
    window.setWindowTitle(QStringLiteral("Quelbrin"));
    auto* box = new ThrowingBox(&window);
    window.show();
    box->throws = true;
    {
      MessageBoxes boxes;
      QTest::keyClick(box, Qt::Key_Tab, Qt::ControlModifier);
      QTRY_COMPARE(boxes.texts.size(), 1);
      QVERIFY(boxes.texts.front().contains(QStringLiteral("the box threw")));
    }
    box->throws = false;
    QTest::keyClick(box, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(box->Utf8(), std::string_view("\t"));
  }

  void aMissingFileAtStartIsAnErrorAndEndsTheProgram() {
    MessageBoxes boxes;
    w_ = NewWindow();
    QVERIFY(!w_->form().Form_Load());
    QVERIFY(w_->isVisible());
    QCOMPARE(boxes.texts.size(), 1);
    QCOMPARE(boxes.icons.front(), QMessageBox::Critical);
    QVERIFY(boxes.texts.front().contains(QStringLiteral("hosts")));
  }

  void aFileThatVanishesLaterLeavesTheWindowAsItWas() {
    QVERIFY(Start("a\r\n"));
    SetBox(u"edited");
    std::filesystem::remove(dir_->HostsFile());
    MessageBoxes boxes;
    Click("Command4");
    Type(QStringLiteral("x.example"));
    Click("Command1");
    Click("Command2");
    QCOMPARE(boxes.texts.size(), 3);
    QCOMPARE(boxes.icons, QList<QMessageBox::Icon>(3, QMessageBox::Critical));
    QCOMPARE(BoxText(), std::u16string(u"edited"));
    QCOMPARE(Msg()->text(), QStringLiteral("移除失败！"));
    QVERIFY(!std::filesystem::exists(dir_->HostsFile()));
  }

  void aCharacterWithoutAFormInTheCodePageIsRefused() {
    QVERIFY(Start("keep"));
    SetBox(u"keep\r\nstraße");
    MessageBoxes boxes;
    Click("Command3");
    QCOMPARE(Msg()->text(), QStringLiteral("写入失败！"));
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.front().contains(QStringLiteral("第2行第5列")), qPrintable(boxes.texts.front()));
    QCOMPARE(File(), std::string("keep\r\n"));
  }

  void blockAndUnblockAHost() {
    QVERIFY(Start("127.0.0.1 localhost\r\n"));
    Type(QStringLiteral("ads.example"));
    Click("Command1");
    QCOMPARE(File(), std::string("127.0.0.1\tlocalhost #\r\n127.0.0.1\tads.example #\r\n"));
    QCOMPARE(Msg()->text(), QStringLiteral("屏蔽完毕！"));
    QCOMPARE(BoxText(), std::u16string(u"127.0.0.1\tlocalhost #\r\n127.0.0.1\tads.example #"));
    int line = 0, index = 0;
    Box()->getCursorPosition(&line, &index);
    QCOMPARE(line, 1);

    Click("Command1");  // already there: nothing changes, the message is the same
    QCOMPARE(File(), std::string("127.0.0.1\tlocalhost #\r\n127.0.0.1\tads.example #\r\n"));
    QCOMPARE(Msg()->text(), QStringLiteral("屏蔽完毕！"));

    Click("Command2");
    QCOMPARE(File(), std::string("127.0.0.1\tlocalhost #\r\n\r\n"));
    QCOMPARE(Msg()->text(), QStringLiteral("移除完毕！"));
    QCOMPARE(BoxText(), std::u16string(u"127.0.0.1\tlocalhost #\r\n"));

    Type(QStringLiteral("never.example"));
    Click("Command2");
    QCOMPARE(File(), std::string("127.0.0.1\tlocalhost #\r\n\r\n"));
    QCOMPARE(Msg()->text(), QStringLiteral("移除完毕！"));

    Control<QLineEdit>("Text1")->clear();
    Click("Command1");
    QCOMPARE(File(), std::string("127.0.0.1\tlocalhost #\r\n127.0.0.1\t #\r\n"));
  }

  void eitherButtonReplacesUnsavedEditsWithTheFile() {
    QVERIFY(Start("a"));
    Box()->selectAll();
    QTest::keyClicks(Box(), QStringLiteral("unsaved edit"));
    Click("Command1");
    QCOMPARE(BoxText(), std::u16string(u"a\r\n127.0.0.1\texample.com #"));
    Box()->selectAll();
    QTest::keyClicks(Box(), QStringLiteral("unsaved edit"));
    Click("Command2");
    QCOMPARE(BoxText(), std::u16string(u"a\r\n"));
    QCOMPARE(File(), std::string("a\r\n\r\n"));
  }

  void failedBlockAndUnblockAreShownAsFailures() {
    QVERIFY(Start("127.0.0.1\tx.example #\r\n"));
    files_.failWrite = true;
    MessageBoxes boxes;
    Type(QStringLiteral("y.example"));
    Click("Command1");
    QCOMPARE(Msg()->text(), QStringLiteral("屏蔽失败！"));
    Type(QStringLiteral("x.example"));
    Click("Command2");
    QCOMPARE(Msg()->text(), QStringLiteral("移除失败！"));
    QCOMPARE(boxes.icons, QList<QMessageBox::Icon>(2, QMessageBox::Warning));
    QCOMPARE(File(), std::string("127.0.0.1\tx.example #\r\n"));

    files_.failWrite = false;
    Type(QStringLiteral("straße.example"));
    Click("Command1");
    QCOMPARE(Msg()->text(), QStringLiteral("屏蔽失败！"));
    QCOMPARE(boxes.texts.size(), 3);
    QVERIFY(boxes.texts.back().contains(QStringLiteral("ß")));
    QCOMPARE(File(), std::string("127.0.0.1\tx.example #\r\n"));
  }

  void waitingForTheHelperTheWindowPaintsAndSaysSoButTakesNoCommand() {
    WriteBytes(dir_->HostsFile(), "a");
    test_support::RecordingNameCache names;
    test_support::FakeElevation elevation;
    elevation.failure = platform::ElevationFailure{platform::ElevationFailure::Kind::Declined, {}};
    struct Seen {
      bool ran = false, enabled = true, findEnabled = true, msgVisible = false, shownAfterClose = false, onWorker = false;
      QString msg;
      Qt::CursorShape cursor = Qt::ArrowCursor;
      int clicks = -1, paints = 0;
    } seen;
    std::atomic<bool> release{false};
    const auto mainThread = std::this_thread::get_id();
    // The start blocks its thread, as the prompt does; meanwhile the window's
    // own thread looks at it.
    elevation.during = [&] {
      seen.onWorker = std::this_thread::get_id() != mainThread;
      QMetaObject::invokeMethod(qApp, [&] {
        seen.ran = true;
        seen.enabled = w_->isEnabled();
        seen.findEnabled = w_->findDialog()->isEnabled();
        seen.msg = Msg()->text();
        seen.msgVisible = Msg()->isVisible();
        if (const QCursor* c = QGuiApplication::overrideCursor()) seen.cursor = c->shape();
        QSignalSpy clicks(Control<QPushButton>("Command4"), &QPushButton::clicked);
        Click("Command4");
        seen.clicks = static_cast<int>(clicks.count());
        w_->close();
        seen.shownAfterClose = w_->isVisible();
        PaintCounter counter(w_.get());
        w_->update();
        QTest::qWait(100);
        seen.paints = counter.paints;
        release = true;
      }, Qt::QueuedConnection);
      for (int i = 0; i < 600 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    w_ = std::make_unique<ui::qt::MainWindow>(files_, platform::SystemShell(), names, elevation, environment_);
    QVERIFY(w_->form().Form_Load());
    w_->form().FindOpen();
    QVERIFY(w_->findDialog());
    files_.failWrite = true;
    MessageBoxes boxes(QStringLiteral("以管理员身份写入"));
    Click("Command3");
    QVERIFY(seen.ran);
    QVERIFY(seen.onWorker);
    QVERIFY(!seen.enabled);
    QVERIFY(!seen.findEnabled);
    QCOMPARE(seen.msg, QStringLiteral("正在等待授权……"));
    QVERIFY(seen.msgVisible);
    QCOMPARE(seen.cursor, Qt::WaitCursor);
    QCOMPARE(seen.clicks, 0);
    QVERIFY(seen.shownAfterClose);
    QVERIFY(seen.paints > 0);
    // Declined: the window is itself again.
    QVERIFY(w_->isEnabled());
    QVERIFY(w_->findDialog()->isEnabled());
    QVERIFY(w_->isVisible());
    QCOMPARE(Msg()->text(), QStringLiteral("写入失败！"));
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(boxes.texts.size(), 1);
  }

  // What the start throws on the thread it waits on stops at the click's
  // guard, once the window is itself again.
  void anExceptionWhileWaitingIsShownInABoxAndTheWindowIsItselfAgain() {
    WriteBytes(dir_->HostsFile(), "a");
    test_support::RecordingNameCache names;
    test_support::FakeElevation elevation;
    elevation.during = [] { throw std::runtime_error("thrown on purpose"); };
    w_ = std::make_unique<ui::qt::MainWindow>(files_, platform::SystemShell(), names, elevation, environment_);
    QVERIFY(w_->form().Form_Load());
    files_.failWrite = true;
    MessageBoxes boxes(QStringLiteral("以管理员身份写入"));
    Click("Command3");
    QTRY_COMPARE(boxes.texts.size(), 2);
    QCOMPARE(boxes.icons.back(), QMessageBox::Critical);
    QVERIFY(boxes.texts.back().contains(QStringLiteral("程序出现意外错误")));
    QVERIFY(boxes.texts.back().contains(QStringLiteral("thrown on purpose")));
    QCOMPARE(elevation.owners.size(), std::size_t(1));
    QVERIFY(w_->isEnabled());
    QVERIFY(w_->isVisible());
    QVERIFY(!Msg()->isVisible());
    QVERIFY(!QGuiApplication::overrideCursor());
  }

 private:
  // Counts the paint events a widget gets.
  struct PaintCounter : QObject {
    explicit PaintCounter(QWidget* w) : widget(w) { widget->installEventFilter(this); }
    ~PaintCounter() override { widget->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
    QWidget* widget;
    int paints = 0;
  };
};

QTEST_MAIN(QtMainWindowTest)
#include "qt_main_window_test.moc"
