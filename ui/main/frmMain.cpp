#include "ui/main/frmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "platform/codepage.h"
#include "platform/utf8.h"
#include "ui/about/frmAbout.h"
#include "ui/main/hosts_box.h"
#include "ui/twips.h"

namespace {

using ui::Place;

constexpr int kClientWidth = 9510;
constexpr int kClientHeight = 5610;
constexpr int kMessageMs = 2000;

const char kSampleHost[] = "example.com";

// Two paragraphs that wrap onto four lines: set one em apart, as the
// system's classic dialog font sets them, so that all four fit the label.
QString HelpText(const QFont& font) {
  const QString line1 = QStringLiteral("左边是屏蔽还是移除指定的网址，右边是显示整个hosts文件内容或编辑写入整个hosts文件的。");
  const QString line2 = QStringLiteral("请务必注意书写的格式，比如要屏蔽一个网站%1，那么得单独一行输入\"127.0.0.1    %1 #\"(去掉引号)。")
                            .arg(QLatin1String(kSampleHost));
  return QStringLiteral("<div style=\"-qt-line-height-type: fixed; line-height: %1px; white-space: pre-wrap\">%2<br>%3</div>")
      .arg(QString::number(QFontInfo(font).pixelSize()), line1.toHtmlEscaped(), line2.toHtmlEscaped());
}

QFrame* NewLine(QWidget* parent, const char* name, QFrame::Shape shape, const QRect& r) {
  auto* line = new QFrame(parent);
  line->setObjectName(QLatin1String(name));
  line->setFrameShape(shape);
  line->setFrameShadow(QFrame::Plain);
  line->setLineWidth(1);
  line->setGeometry(r);
  return line;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& caption, const Place& p) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QLatin1String(name));
  b->setAutoDefault(false);
  b->setDefault(false);
  ui::PlaceWidget(b, p);
  return b;
}

}  // namespace

frmMain::frmMain(platform::Files& files, platform::Shell& shell, QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      files_(files),
      shell_(shell) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Quelbrin"));
  setWindowIcon(QIcon(QStringLiteral(":/quelbrin.ico")));
  setFixedSize(ui::Px(kClientWidth), ui::Px(kClientHeight));
  CreateControls();
  ConnectControls();
}

frmMain::~frmMain() = default;

void frmMain::CreateControls() {
  Text1 = new QLineEdit(QLatin1String(kSampleHost), this);
  Text1->setObjectName(QStringLiteral("Text1"));
  ui::PlaceWidget(Text1, {120, 720, 1575, 270});

  Command1 = NewButton(this, "Command1", QStringLiteral("屏蔽框中网址"), {120, 1200, 1575, 375});
  Command2 = NewButton(this, "Command2", QStringLiteral("解开框中网址"), {120, 1680, 1575, 375});

  lblMsg = new QLabel(this);
  lblMsg->setObjectName(QStringLiteral("lblMsg"));
  ui::PlaceWidget(lblMsg, {360, 3480, 90, 180});

  Line1 = NewLine(this, "Line1", QFrame::VLine, QRect(ui::Px(1800), 0, 1, ui::Px(4560) + 1));

  Text2 = new ui::HostsBox(this);
  Text2->setObjectName(QStringLiteral("Text2"));
  ui::PlaceWidget(Text2, {1920, 120, 7455, 3735});

  Command3 = NewButton(this, "Command3", QStringLiteral("将上述内容全部写入Hosts文件"), {1920, 3960, 2895, 375});
  Command4 = NewButton(this, "Command4", QStringLiteral("显示Hosts文件内容"), {4920, 3960, 2895, 375});
  Command5 = NewButton(this, "Command5", QStringLiteral("关于"), {8040, 3960, 1335, 375});

  Line2 = NewLine(this, "Line2", QFrame::HLine, QRect(0, ui::Px(4560), ui::Px(9600) + 1, 1));

  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setTextFormat(Qt::RichText);
  Label1->setText(HelpText(Label1->font()));
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ui::PlaceWidget(Label1, {1560, 4680, 6495, 735});

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kMessageMs);

  setTabOrder(Text1, Command1);
  setTabOrder(Command1, Command2);
  setTabOrder(Command2, Text2);
  setTabOrder(Text2, Command3);
  setTabOrder(Command3, Command4);
  setTabOrder(Command4, Command5);
}

void frmMain::ConnectControls() {
  connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
  connect(Command2, &QPushButton::clicked, this, &frmMain::Command2_Click);
  connect(Command3, &QPushButton::clicked, this, &frmMain::Command3_Click);
  connect(Command4, &QPushButton::clicked, this, &frmMain::Command4_Click);
  connect(Command5, &QPushButton::clicked, this, &frmMain::Command5_Click);
  connect(Timer1, &QTimer::timeout, this, &frmMain::Timer1_Timer);
}

bool frmMain::Form_Load() {
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  show();
  Text1->setFocus();
  // On the screen before any file work starts.
  QCoreApplication::processEvents();
  return ShowHostsFile();
}

clsHosts* frmMain::Hosts() {
  if (!hosts_) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    hosts_ = std::make_unique<clsHosts>(files_);
    QGuiApplication::restoreOverrideCursor();
    const HostsStatus& created = hosts_->Creation();
    if (!created) {
      const HostsFailure failure = created.error();
      if (failure.kind == HostsFailure::Kind::Read)
        hosts_.reset();  // no store without a file: the program ends
      else
        ShowMsg(QStringLiteral("写入失败！"));
      ShowFailure(failure);
    }
  }
  return hosts_.get();
}

bool frmMain::ShowHostsFile() {
  clsHosts* store = Hosts();
  if (!store) return false;
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  HostsText text = store->HostContent();
  if (text) {
    const std::string utf8 = platform::ToUtf8(text.value());
    text = HostsText(std::u16string());  // a large file need not be held twice
    Text2->SetUtf8Content(utf8);
    Text2->CaretToEnd();
  }
  QGuiApplication::restoreOverrideCursor();
  if (!text) ShowFailure(text.error());
  return text.ok();
}

void frmMain::RunCommand(const HostsStatus& outcome, const QString& done, const QString& failed, bool reload) {
  if (reload && (outcome || outcome.error().kind != HostsFailure::Kind::Read)) ShowHostsFile();
  if (outcome) {
    ShowMsg(done);
  } else {
    ShowMsg(failed);
    ShowFailure(outcome.error());
  }
}

void frmMain::RunOnHost(HostsStatus (clsHosts::*command)(std::u16string_view), const QString& done,
                        const QString& failed) {
  clsHosts* store = Hosts();
  if (!store) return;
  RunCommand((store->*command)(Text1->text().toStdU16String()), done, failed, true);
}

void frmMain::Command1_Click() {
  RunOnHost(&clsHosts::AddHost, QStringLiteral("屏蔽完毕！"), QStringLiteral("屏蔽失败！"));
}

void frmMain::Command2_Click() {
  RunOnHost(&clsHosts::RemoveHost, QStringLiteral("移除完毕！"), QStringLiteral("移除失败！"));
}

void frmMain::Command3_Click() {
  clsHosts* store = Hosts();
  if (!store) return;
  RunCommand(store->SetHostContent(Text2->Content()), QStringLiteral("写入完毕！"), QStringLiteral("写入失败！"),
             false);
}

void frmMain::Command4_Click() { ShowHostsFile(); }

void frmMain::Command5_Click() {
  frmAbout about(this, shell_);
  about.exec();
}

void frmMain::Timer1_Timer() {
  lblMsg->setText(QString());
  lblMsg->hide();
}

void frmMain::ShowMsg(const QString& M) {
  lblMsg->setVisible(true);
  lblMsg->setText(M);
  lblMsg->adjustSize();
  Timer1->start();
}

void frmMain::ShowFailure(const HostsFailure& f) {
  const QString path = QString::fromStdU16String(f.path);
  const QString reason = QString::fromUtf8(f.error.reason.data(), static_cast<qsizetype>(f.error.reason.size()));
  switch (f.kind) {
    case HostsFailure::Kind::Read:
      QMessageBox::critical(this, windowTitle(),
                            QStringLiteral("无法读取Hosts文件：\n%1\n\n%2").arg(path, reason));
      break;
    case HostsFailure::Kind::Write: {
      QString text = QStringLiteral("无法写入Hosts文件：\n%1\n\n%2").arg(path, reason);
      if (f.error.denied)
        text += QStringLiteral("\n\n修改Hosts文件需要管理员权限（Linux上为root权限），请以管理员身份运行本程序。");
      text += QStringLiteral("\n\nHosts文件保持原样。");
      QMessageBox::warning(this, windowTitle(), text);
      break;
    }
    case HostsFailure::Kind::Unrepresentable: {
      const QString code = QString::number(static_cast<uint>(f.character), 16).toUpper().rightJustified(4, u'0');
      QMessageBox::warning(
          this, windowTitle(),
          QStringLiteral("无法写入Hosts文件：\n%1\n\n第%2行第%3列的字符“%4”（U+%5）无法用系统代码页%6表示，"
                         "请删除或替换它。\n\nHosts文件保持原样。")
              .arg(path, QString::number(f.line), QString::number(f.column), QString::fromUcs4(&f.character, 1),
                   code, QString::number(platform::AnsiCodePage())));
      break;
    }
  }
}

void frmMain::closeEvent(QCloseEvent* e) {
  Form_Unload();
  QWidget::closeEvent(e);
}

void frmMain::Form_Unload() { hosts_.reset(); }
