#include "ui/main/qt/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "ui/about/qt/about_dialog.h"
#include "ui/main/qt/find_dialog.h"
#include "ui/main/qt/hosts_box.h"
#include "ui/qt/guard.h"
#include "ui/unexpected.h"
#include "ui/qt/twips.h"

namespace ui::qt {
namespace {

namespace id = frmMainId;

// The help text's two paragraphs wrap onto four lines: set one em apart, as
// the system's classic dialog font sets them, so that all four fit the label.
QString HelpHtml(std::u16string_view text, const QFont& font) {
  QString html;
  for (const QString& line : Q(text).split(QStringLiteral("\r\n"))) {
    if (!html.isEmpty()) html += QStringLiteral("<br>");
    html += line.toHtmlEscaped();
  }
  return QStringLiteral("<div style=\"-qt-line-height-type: fixed; line-height: %1px; white-space: pre-wrap\">%2</div>")
      .arg(QString::number(QFontInfo(font).pixelSize()), html);
}

}  // namespace

MainWindow::MainWindow(platform::Files& files, platform::Shell& shell, platform::NameCache& nameCache,
                       platform::Elevation& elevation, const platform::Environment& environment)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      shell_(shell),
      form_(*this, files, nameCache, elevation, environment) {
  const FormSpec& spec = frmMain::Spec();
  setObjectName(QString::fromLatin1(spec.name.data(), static_cast<qsizetype>(spec.name.size())));
  setWindowTitle(Q(spec.caption));
  setWindowIcon(QIcon(QStringLiteral(":/quelbrin.ico")));
  setFixedSize(Px(spec.width), Px(spec.height));
  CreateControls();
  ConnectControls();
}

MainWindow::~MainWindow() = default;

void MainWindow::CreateControls() {
  const FormSpec& spec = frmMain::Spec();
  for (const ControlSpec& row : spec.controls) {
    if (row.kind == Kind::HostsBox) {
      Text2 = new HostsBox(this);
      SetNames(Text2, row);
      Text2->setGeometry(RectOf(row.place));
      controls_[row.id] = Text2;
    } else {
      controls_[row.id] = CreateControl(this, row);
    }
  }
  auto* help = static_cast<QLabel*>(controls_.at(id::Label1));
  help->setTextFormat(Qt::RichText);
  help->setText(HelpHtml(Find(spec, id::Label1)->caption, help->font()));
  help->setWordWrap(true);
  help->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetTabOrder(spec, controls_);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(frmMain::kTimer1Interval);
}

void MainWindow::ConnectControls() {
  const std::pair<int, void (frmMain::*)()> clicks[] = {
      {id::Command1, &frmMain::Command1_Click}, {id::Command2, &frmMain::Command2_Click},
      {id::Command3, &frmMain::Command3_Click}, {id::Command4, &frmMain::Command4_Click},
      {id::Command5, &frmMain::Command5_Click}};
  for (const auto& [button, handler] : clicks)
    connect(static_cast<QPushButton*>(controls_.at(button)), &QPushButton::clicked, this,
            Guarded(this, [this, handler = handler] { (form_.*handler)(); }));
  connect(Timer1, &QTimer::timeout, this, Guarded(this, [this] { form_.Timer1_Timer(); }));
  connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this), &QShortcut::activated, this,
          Guarded(this, [this] { form_.FindOpen(); }));
  connect(new QShortcut(QKeySequence(Qt::Key_F3), this), &QShortcut::activated, this,
          Guarded(this, [this] { form_.FindAgain(true); }));
  connect(new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this), &QShortcut::activated, this,
          Guarded(this, [this] { form_.FindAgain(false); }));
}

void MainWindow::ShowForm() {
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  show();
  controls_.at(id::Text1)->setFocus();
  QCoreApplication::processEvents();
}

std::u16string MainWindow::Text(int id) const {
  return static_cast<const QLineEdit*>(controls_.at(id))->text().toStdU16String();
}

void MainWindow::SetCaption(int id, std::u16string_view caption) {
  auto* label = static_cast<QLabel*>(controls_.at(id));
  label->setText(Q(caption));
  label->adjustSize();
}

void MainWindow::SetVisible(int id, bool visible) { controls_.at(id)->setVisible(visible); }

void MainWindow::StartTimer(int, int milliseconds) { Timer1->start(milliseconds); }

void MainWindow::ReplaceHostsText(std::size_t from, std::size_t to, std::string_view utf8) {
  Text2->ReplaceShown(from, to, utf8);
}

void MainWindow::ReserveHostsText(std::size_t bytes) { Text2->Reserve(bytes); }

void MainWindow::LoadHostsText(const Fill& fill, const std::function<void()>& after) {
  Text2->Load(fill, after);
}

bool MainWindow::HostsEdited() { return Text2->Edited(); }

std::string_view MainWindow::HostsText() { return Text2->Utf8(); }

void MainWindow::HostsCaretToEnd() { Text2->CaretToEnd(); }

MainView::Selection MainWindow::HostsSelection() { return {Text2->SelectionStart(), Text2->SelectionEnd()}; }

void MainWindow::HostsSelect(std::size_t start, std::size_t end) { Text2->Select(start, end); }

void MainWindow::SetBusy(bool busy) {
  if (busy)
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QGuiApplication::restoreOverrideCursor();
}

void MainWindow::RunWhileWaiting(const std::function<void()>& work) {
  // Disabled, the window and its shortcuts take no input; its own events go
  // on in a loop of their own until the work is done.
  QPointer<QWidget> focus = QApplication::focusWidget();
  waiting_ = true;
  setEnabled(false);
  QEventLoop loop;
  // What the work throws is thrown again here, once the window is itself
  // again, for the guard of the handler that called.
  std::exception_ptr failure;
  std::optional<std::thread> worker;
  try {
    worker.emplace([&] {
      failure = FailureOf(work);
      QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
  }
  if (worker) {
    loop.exec();
    worker->join();
  } else {
    failure = FailureOf(work);  // no thread to be had: the window waits with the work
  }
  setEnabled(true);
  waiting_ = false;
  if (focus) focus->setFocus();
  if (failure) std::rethrow_exception(failure);
}

int MainWindow::Message(Box kind, std::u16string_view text, std::span<const std::u16string_view> extra) {
  const bool question = kind == Box::Question;
  QMessageBox box(kind == Box::Error                          ? QMessageBox::Critical
                  : kind == Box::Warning || kind == Box::Question ? QMessageBox::Warning
                                                               : QMessageBox::Information,
                  windowTitle(), Q(text), QMessageBox::NoButton, this);
  if (!question) AddOkButton(box);
  std::vector<QAbstractButton*> buttons;
  for (std::size_t i = 0; i < extra.size(); ++i) {
    const bool last = i + 1 == extra.size();
    QPushButton* button = box.addButton(Q(extra[i]), question && last ? QMessageBox::RejectRole : QMessageBox::ActionRole);
    if (question && last) {
      box.setDefaultButton(button);
      box.setEscapeButton(button);
    }
    buttons.push_back(button);
  }
  if (!question) {
    // OK, the safe answer, and not an extra button (an action) is the default.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
  }
  box.exec();
  for (std::size_t i = 0; i < buttons.size(); ++i)
    if (box.clickedButton() == buttons[i]) return static_cast<int>(i + 1);
  return 0;
}

void MainWindow::ShowAbout() {
  AboutDialog about(this, shell_);
  about.exec();
}

void MainWindow::ShowFind(std::u16string_view what) {
  if (!find_) {
    find_ = new FindDialog(this, form_);
    find_->move(geometry().center() - QPoint(find_->width() / 2, find_->height() / 2));
  }
  find_->form().Form_Load(what);
  find_->show();
  find_->raise();
  find_->activateWindow();
  find_->findChild<QWidget*>(QStringLiteral("Text1"))->setFocus();
}

std::uintptr_t MainWindow::WindowHandle() const { return static_cast<std::uintptr_t>(winId()); }

void MainWindow::closeEvent(QCloseEvent* e) {
  if (waiting_) {
    e->ignore();
    return;
  }
  RunGuarded(this, [this] { form_.Form_Unload(); });
  QWidget::closeEvent(e);
}

}  // namespace ui::qt
