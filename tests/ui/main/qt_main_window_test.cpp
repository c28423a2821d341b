#include "ui/main/qt/main_window.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

#include "platform/codepage.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/support/ui_test_support.h"
#include "ui/main/qt/hosts_box.h"
#include "ui/qt/appearance.h"

using test_support::FailingFiles;
using test_support::MessageBoxes;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;

class QtMainWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> dir_;
  FailingFiles files_;
  std::unique_ptr<ui::qt::MainWindow> w_;

  template <typename T>
  T* Control(const char* name) {
    T* c = w_->findChild<T*>(QLatin1String(name));
    if (!c) qFatal("no control %s", name);
    return c;
  }
  ui::qt::HostsBox* Box() { return Control<ui::qt::HostsBox>("Text2"); }
  QLabel* Msg() { return Control<QLabel>("lblMsg"); }
  std::string File() { return ReadBytes(dir_->HostsFile()); }
  void Click(const char* button) { QTest::mouseClick(Control<QPushButton>(button), Qt::LeftButton); }
  bool Start(const std::string& bytes) {
    WriteBytes(dir_->HostsFile(), bytes);
    w_ = std::make_unique<ui::qt::MainWindow>(files_);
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
    test_support::SetEnv("ComSpec", dir_->ComSpec());
  }

  void cleanup() {
    w_.reset();
    dir_.reset();
  }

  void startUpShowsTheTidiedFileWithTheCaretAtTheEnd() {
    QVERIFY(Start("127.0.0.1 localhost\r\n# a     b\r\n0.0.0.0 x.example\r\n"));
    QCOMPARE(File(), std::string("127.0.0.1\tlocalhost #\r\n# a\tb\r\n0.0.0.0 x.example\r\n"));
    QCOMPARE(Box()->Content(), std::u16string(u"127.0.0.1\tlocalhost #\r\n# a\tb\r\n0.0.0.0 x.example"));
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
    const struct {
      const char* name;
      QRect twips;
    } table[] = {{"Text1", {120, 720, 1575, 270}},     {"Command1", {120, 1200, 1575, 375}},
                 {"Command2", {120, 1680, 1575, 375}}, {"lblMsg", {360, 3480, 90, 180}},
                 {"Text2", {1920, 120, 7455, 3735}},   {"Command3", {1920, 3960, 2895, 375}},
                 {"Command4", {4920, 3960, 2895, 375}}, {"Command5", {8040, 3960, 1335, 375}},
                 {"Label1", {1560, 4680, 6495, 735}}};
    for (const auto& row : table) {
      const QRect px(row.twips.x() / 15, row.twips.y() / 15, row.twips.width() / 15, row.twips.height() / 15);
      QCOMPARE(Control<QWidget>(row.name)->geometry(), px);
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
    QCOMPARE(Box()->Content(), std::u16string(u"a"));  // no TAB typed on the way
  }

  void ctrlTabTypesATabInTheHostsBox() {
    QVERIFY(Start("a"));
    Activate();
    Box()->setFocus();
    Key(Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(Focus(), QStringLiteral("Text2"));
    QCOMPARE(Box()->Content(), std::u16string(u"a\t"));
  }

  void enterAndSpacePressTheFocusedButton() {
    QVERIFY(Start("a"));
    Activate();
    Box()->SetContent(u"b");
    Control<QPushButton>("Command3")->setFocus();
    Key(Qt::Key_Return);
    QCOMPARE(File(), std::string("b\r\n"));
    QCOMPARE(Msg()->text(), QStringLiteral("写入完毕！"));
    WriteBytes(dir_->HostsFile(), "c\r\n");
    Control<QPushButton>("Command4")->setFocus();
    Key(Qt::Key_Space);
    QCOMPARE(Box()->Content(), std::u16string(u"c"));
    WriteBytes(dir_->HostsFile(), "d\r\n");
    Key(Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(Box()->Content(), std::u16string(u"d"));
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
    QCOMPARE(Box()->Content(), std::u16string(u"127.0.0.1\tads.example #\r\n# ads"));  // nothing changed

    // The main window stays usable meanwhile, and Esc closes the find window.
    QVERIFY(find->isVisible());
    Click("Command4");
    find->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(find));
    QTest::keyClick(find->windowHandle(), Qt::Key_Escape);
    QTRY_VERIFY(!w_->findDialog());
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

    Box()->SetContent(u"中文\r\nx\r\n");
    Click("Command3");
    QCOMPARE(File(), std::string("\xD6\xD0\xCE\xC4\r\nx\r\n\r\n"));
    QCOMPARE(Box()->Content(), std::u16string(u"中文\r\nx\r\n"));  // not reloaded

    Box()->SetContent(u"");
    Click("Command3");
    QCOMPARE(File(), std::string("\r\n"));
  }

  void showAgainReplacesTheBoxWithTheFile() {
    QVERIFY(Start("a"));
    Box()->SetContent(u"edited");
    WriteBytes(dir_->HostsFile(), "changed\r\nelsewhere\r\n");
    Click("Command4");
    QCOMPARE(Box()->Content(), std::u16string(u"changed\r\nelsewhere"));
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
      QCOMPARE(Box()->Content(), text);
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

  void aFailedTidyWriteAtStartIsShownAndTheFileStillShows() {
    files_.failWrite = true;
    MessageBoxes boxes;
    QVERIFY(Start("127.0.0.1 localhost"));
    QCOMPARE(Msg()->text(), QStringLiteral("写入失败！"));
    QCOMPARE(boxes.texts.size(), 1);
    QCOMPARE(Box()->Content(), std::u16string(u"127.0.0.1 localhost"));
  }

  void aMissingFileAtStartIsAnErrorAndEndsTheProgram() {
    MessageBoxes boxes;
    w_ = std::make_unique<ui::qt::MainWindow>(files_);
    QVERIFY(!w_->form().Form_Load());
    QVERIFY(w_->isVisible());
    QCOMPARE(boxes.texts.size(), 1);
    QCOMPARE(boxes.icons.front(), QMessageBox::Critical);
    QVERIFY(boxes.texts.front().contains(QStringLiteral("hosts")));
  }

  void aFileThatVanishesLaterLeavesTheWindowAsItWas() {
    QVERIFY(Start("a\r\n"));
    Box()->SetContent(u"edited");
    std::filesystem::remove(dir_->HostsFile());
    MessageBoxes boxes;
    Click("Command4");
    Type(QStringLiteral("x.example"));
    Click("Command1");
    Click("Command2");
    QCOMPARE(boxes.texts.size(), 3);
    QCOMPARE(boxes.icons, QList<QMessageBox::Icon>(3, QMessageBox::Critical));
    QCOMPARE(Box()->Content(), std::u16string(u"edited"));
    QCOMPARE(Msg()->text(), QStringLiteral("移除失败！"));
    QVERIFY(!std::filesystem::exists(dir_->HostsFile()));
  }

  void aCharacterWithoutAFormInTheCodePageIsRefused() {
    QVERIFY(Start("keep"));
    Box()->SetContent(u"keep\r\nstraße");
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
    QCOMPARE(Box()->Content(), std::u16string(u"127.0.0.1\tlocalhost #\r\n127.0.0.1\tads.example #"));
    int line = 0, index = 0;
    Box()->getCursorPosition(&line, &index);
    QCOMPARE(line, 1);

    Click("Command1");  // already there: nothing changes, the message is the same
    QCOMPARE(File(), std::string("127.0.0.1\tlocalhost #\r\n127.0.0.1\tads.example #\r\n"));
    QCOMPARE(Msg()->text(), QStringLiteral("屏蔽完毕！"));

    Click("Command2");
    QCOMPARE(File(), std::string("127.0.0.1\tlocalhost #\r\n\r\n"));
    QCOMPARE(Msg()->text(), QStringLiteral("移除完毕！"));
    QCOMPARE(Box()->Content(), std::u16string(u"127.0.0.1\tlocalhost #\r\n"));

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
    QCOMPARE(Box()->Content(), std::u16string(u"a\r\n127.0.0.1\texample.com #"));
    Box()->selectAll();
    QTest::keyClicks(Box(), QStringLiteral("unsaved edit"));
    Click("Command2");
    QCOMPARE(Box()->Content(), std::u16string(u"a\r\n"));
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
};

QTEST_MAIN(QtMainWindowTest)
#include "qt_main_window_test.moc"
