#include "ui/about/qt/about_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "tests/support/environment.h"
#include "tests/support/recording_shell.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/support/ui_test_support.h"
#include "ui/main/qt/main_window.h"
#include "ui/qt/appearance.h"


namespace {

using Call = test_support::ShellCall;
using test_support::RecordingShell;


}  // namespace

class QtAboutDialogTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test_support::TempDir> dir_;
  RecordingShell shell_;
  test_support::FakeEnvironment environment_;
  std::unique_ptr<ui::qt::MainWindow> main_;

  // Presses the About button and runs `check` on the dialog once it is up;
  // closes the dialog afterwards if `check` left it open.
  void WithAboutOpen(const std::function<void(ui::qt::AboutDialog*)>& check) {
    bool ran = false;
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [&, poll] {
      auto* about = qobject_cast<ui::qt::AboutDialog*>(QApplication::activeModalWidget());
      if (!about || ran) return;
      ran = true;
      poll->stop();
      check(about);
      if (about->isVisible()) about->reject();
    });
    poll->start(10);
    QTest::mouseClick(main_->findChild<QPushButton*>(QStringLiteral("Command5")), Qt::LeftButton);
    poll->deleteLater();
    QVERIFY(ran);
    QVERIFY(!QApplication::activeModalWidget());
  }

  template <typename T>
  static T* Control(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(QLatin1String(name));
    if (!c) qFatal("no control %s", name);
    return c;
  }

 private slots:
  void initTestCase() { ui::qt::ApplyDefaultFont(); }

  void init() {
    dir_ = std::make_unique<test_support::TempDir>();
    environment_ = test_support::FakeEnvironment(dir_->ComSpecText());
    test_support::WriteBytes(dir_->HostsFile(), "127.0.0.1 localhost\r\n");
    shell_.calls.clear();
    main_ = std::make_unique<ui::qt::MainWindow>(platform::SystemFiles(), shell_, platform::SystemNameCache(),
                                                 platform::SystemElevation(), environment_);
    QVERIFY(main_->form().Form_Load());
  }

  void cleanup() {
    main_.reset();
    dir_.reset();
  }

  void theDialogShowsItsTextsAndBlocksTheMainWindow() {
    WithAboutOpen([this](ui::qt::AboutDialog* about) {
      QCOMPARE(about->windowTitle(), QStringLiteral("关于"));
      QCOMPARE(about->size(), QSize(326, 160));
      QVERIFY(about->isModal());
      QCOMPARE(about->parentWidget(), main_.get());
      QCOMPARE(about->windowIcon().cacheKey(), main_->windowIcon().cacheKey());
      QVERIFY(!main_->windowIcon().isNull());
      QVERIFY(qAbs(about->geometry().center().x() - main_->geometry().center().x()) <= 1);
      QVERIFY(qAbs(about->geometry().center().y() - main_->geometry().center().y()) <= 1);

      QCOMPARE(Control<QLabel>(about, "Label1")->text(), QStringLiteral("Quelbrin 1.0"));
      QCOMPARE(Control<QLabel>(about, "Label2")->text(), QStringLiteral("作者:Quelbrin"));
      QCOMPARE(Control<QLabel>(about, "Label3")->text(), QStringLiteral("主页:"));
      QCOMPARE(Control<QLabel>(about, "Label4")->text(), QStringLiteral("https://quelbrin.example.org/"));
      QCOMPARE(Control<QLabel>(about, "Label5")->text(), QStringLiteral("Q  Q:"));
      QCOMPARE(Control<QLabel>(about, "Label6")->text(), QStringLiteral("123456789"));
      QCOMPARE(Control<QLabel>(about, "Label7")->text(), QStringLiteral("邮箱:"));
      QCOMPARE(Control<QLabel>(about, "Label8")->text(), QStringLiteral("quelbrin@example.org"));
      QCOMPARE(Control<QLabel>(about, "Label9")->text(), QStringLiteral("2008-11-05"));
      QVERIFY(!Control<QLabel>(about, "Image1")->pixmap().isNull());
      for (const char* name : {"Label1", "Label2", "Label4", "Label6", "Label8", "Label9"}) {
        auto* l = Control<QLabel>(about, name);
        QVERIFY2(l->width() >= l->fontMetrics().horizontalAdvance(l->text()), name);
      }

      const QCursor pointer = Control<QLabel>(about, "Label4")->cursor();
      QCOMPARE(pointer.shape(), Qt::BitmapCursor);
      QCOMPARE(pointer.hotSpot(), QPoint(6, 0));
      QCOMPARE(pointer.pixmap().size(), QSize(32, 32));
      for (const char* name : {"Label4", "Label6", "Label8"}) {
        auto* link = Control<QLabel>(about, name);
        QCOMPARE(link->cursor().pixmap().cacheKey(), pointer.pixmap().cacheKey());
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QVERIFY(link->font().underline());
        QCOMPARE(link->font().pointSize(), 9);
        QCOMPARE(link->font().families().front(), QStringLiteral("SimSun"));
      }
      auto* ok = Control<QPushButton>(about, "Command1");
      QCOMPARE(ok->text(), QStringLiteral("确定"));
      QVERIFY(!ok->isDefault() && !ok->autoDefault());

      // The main window takes no input meanwhile: a click that reaches its
      // window through the window system does not press its button.
      auto* writeAll = main_->findChild<QPushButton*>(QStringLiteral("Command3"));
      QTest::mouseClick(main_->windowHandle(), Qt::LeftButton, {}, writeAll->mapTo(main_.get(), writeAll->rect().center()));
      QTest::qWait(50);
      QVERIFY(main_->findChild<QLabel*>(QStringLiteral("lblMsg"))->text().isEmpty());
    });
    // The same click, with the dialog closed, does.
    auto* writeAll = main_->findChild<QPushButton*>(QStringLiteral("Command3"));
    QTest::mouseClick(main_->windowHandle(), Qt::LeftButton, {}, writeAll->mapTo(main_.get(), writeAll->rect().center()));
    QTRY_COMPARE(main_->findChild<QLabel*>(QStringLiteral("lblMsg"))->text(), QStringLiteral("写入完毕！"));
  }

  void eachLinkHandsItsAddressToTheShell() {
    WithAboutOpen([this](ui::qt::AboutDialog* about) {
      const auto self = static_cast<std::uintptr_t>(about->winId());
      for (const char* name : {"Label4", "Label6", "Label8"})
        QTest::mouseClick(Control<QLabel>(about, name), Qt::LeftButton);
      QCOMPARE(shell_.calls.size(), size_t(3));
      using Operation = platform::Shell::Operation;
      const Call& home = shell_.calls[0];
      QCOMPARE(home.owner, self);
      QVERIFY(home.operation == Operation::Open);
      QCOMPARE(home.address, std::u16string(u"https://quelbrin.example.org/"));
      const Call& chat = shell_.calls[1];
      QCOMPARE(chat.owner, std::uintptr_t(0));
      QVERIFY(chat.operation == Operation::Default);
      QCOMPARE(chat.address, std::u16string(u"tencent://message?uin=123456789&Site=Quelbrin&Menu=yes"));
      const Call& mail = shell_.calls[2];
      QCOMPARE(mail.owner, self);
      QVERIFY(mail.operation == Operation::Open);
      QCOMPARE(mail.address, std::u16string(u"mailto:quelbrin@example.org"));
    });
  }

  void escapeDoesNothingAndEnterPressesOk() {
    WithAboutOpen([](ui::qt::AboutDialog* about) {
      QTest::keyClick(about->windowHandle(), Qt::Key_Escape);
      QVERIFY(about->isVisible());
      QCOMPARE(QApplication::focusWidget(), Control<QPushButton>(about, "Command1"));
      QTest::keyClick(about->windowHandle(), Qt::Key_Return);
      QVERIFY(!about->isVisible());
    });
  }

  // An exception from a link's handling stops at its slot: a box says so,
  // over the dialog, which stays open.
  void anExceptionInALinkIsShownInABoxAndTheDialogStays() {
    WithAboutOpen([this](ui::qt::AboutDialog* about) {
      shell_.throws = true;
      test_support::MessageBoxes boxes;
      QTest::mouseClick(Control<QLabel>(about, "Label4"), Qt::LeftButton);
      QTRY_COMPARE(boxes.texts.size(), 1);
      QVERIFY(boxes.texts.front().contains(QStringLiteral("the shell threw")));
      QVERIFY(about->isVisible());
      shell_.throws = false;
    });
  }

  void okClosesTheDialog() {
    WithAboutOpen([](ui::qt::AboutDialog* about) {
      QTest::mouseClick(Control<QPushButton>(about, "Command1"), Qt::LeftButton);
      QVERIFY(!about->isVisible());
    });
  }
};

QTEST_MAIN(QtAboutDialogTest)
#include "qt_about_dialog_test.moc"
