#include "ui/about/frmAbout.h"

#include <QCursor>
#include <QFontDatabase>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>

#include "platform/codepage.h"
#include "resources/identity_texts.h"
#include "ui/about/click_label.h"
#include "ui/about/decode_hex.h"
#include "ui/twips.h"

namespace {

using ui::Place;

constexpr int kClientWidth = 4890;
constexpr int kClientHeight = 2400;
// The short text the messenger shows for where the chat came from.
constexpr char kMessengerSite[] = "Quelbrin";
constexpr int kShowNormal = 1;  // SW_SHOWNORMAL
constexpr int kShow = 5;        // SW_SHOW

// The links' face: SimSun 9 pt, or a Song face of the same kind, or any
// Simplified Chinese face the system has.
QFont LinkFont() {
  QStringList families{QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                       QStringLiteral("AR PL UMing CN")};
  const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
  if (!chinese.isEmpty()) families << chinese.front();
  QFont f;
  f.setFamilies(families);
  f.setPointSize(9);
  f.setWeight(QFont::Normal);
  f.setUnderline(true);
  return f;
}

QString Decoded(std::u16string encoded) { return QString::fromStdU16String(ui::DecodeHex(encoded)); }

template <typename T>
T* NewLabel(QWidget* parent, const char* name, const QString& text, const Place& p) {
  auto* l = new T(text, parent);
  l->setObjectName(QLatin1String(name));
  ui::PlaceWidget(l, p);
  l->adjustSize();
  return l;
}

}  // namespace

frmAbout::frmAbout(QWidget* main, platform::Shell& shell)
    : QDialog(main, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      shell_(shell) {
  setObjectName(QStringLiteral("frmAbout"));
  setWindowTitle(QStringLiteral("关于"));
  setFixedSize(ui::Px(kClientWidth), ui::Px(kClientHeight));
  setModal(true);
  setAttribute(Qt::WA_DeleteOnClose, false);
  CreateControls();
  ConnectControls();
  Form_Load();
}

void frmAbout::CreateControls() {
  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setFrameShape(QFrame::Box);
  Image1->setFrameShadow(QFrame::Plain);
  Image1->setLineWidth(1);
  Image1->setScaledContents(true);
  Image1->setPixmap(QIcon(QStringLiteral(":/quelbrin.ico")).pixmap(32, 32));
  ui::PlaceWidget(Image1, {240, 120, 555, 555});

  // Captions as designed; the identity texts replace them at load.
  Label1 = NewLabel<QLabel>(this, "Label1", QStringLiteral("Label1"), {1080, 120, 2880, 180});
  Label2 = NewLabel<QLabel>(this, "Label2", QStringLiteral("Label2"), {1080, 480, 990, 180});

  Command1 = new QPushButton(QStringLiteral("确定"), this);
  Command1->setObjectName(QStringLiteral("Command1"));
  Command1->setAutoDefault(false);
  Command1->setDefault(false);
  ui::PlaceWidget(Command1, {1800, 1920, 1215, 330});

  Label3 = NewLabel<QLabel>(this, "Label3", QStringLiteral("主页:"), {1080, 720, 450, 180});
  Label4 = NewLabel<ui::ClickLabel>(this, "Label4", QStringLiteral("Label4"), {1560, 720, 2340, 180});
  Label5 = NewLabel<QLabel>(this, "Label5", QStringLiteral("Q  Q:"), {1080, 960, 450, 180});
  Label6 = NewLabel<ui::ClickLabel>(this, "Label6", QStringLiteral("Label6"), {1560, 960, 810, 180});
  Label7 = NewLabel<QLabel>(this, "Label7", QStringLiteral("邮箱:"), {1080, 1200, 450, 180});
  Label8 = NewLabel<ui::ClickLabel>(this, "Label8", QStringLiteral("Label8"), {1560, 1200, 1260, 180});
  Label9 = NewLabel<QLabel>(this, "Label9", QStringLiteral("2008-11-05"), {1080, 1560, 900, 180});

  const QFont linkFont = LinkFont();
  for (ui::ClickLabel* link : {Label4, Label6, Label8}) {
    link->setFont(linkFont);
    QPalette pal = link->palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
    link->setPalette(pal);
    link->adjustSize();
  }
  // The pointer is stored once, with the first link.
  Label4->setCursor(QCursor(QPixmap(QStringLiteral(":/hand_pointer.xpm")), 6, 0));
}

void frmAbout::ConnectControls() {
  connect(Label4, &ui::ClickLabel::clicked, this, &frmAbout::Label4_Click);
  connect(Label6, &ui::ClickLabel::clicked, this, &frmAbout::Label6_Click);
  connect(Label8, &ui::ClickLabel::clicked, this, &frmAbout::Label8_Click);
  connect(Command1, &QPushButton::clicked, this, &frmAbout::Command1_Click);
}

void frmAbout::Form_Load() {
  if (parentWidget()) setWindowIcon(parentWidget()->windowIcon());
  Label6->setCursor(Label4->cursor());
  Label8->setCursor(Label4->cursor());
  const std::pair<QLabel*, QString> texts[] = {
      {Label1, Decoded(identity::ProductLine())},   {Label2, Decoded(identity::AuthorLine())},
      {Label4, Decoded(identity::HomePage())},      {Label6, Decoded(identity::MessengerAccount())},
      {Label8, Decoded(identity::MailAddress())}};
  for (const auto& [label, text] : texts) {
    label->setText(text);
    label->adjustSize();
  }
}

void frmAbout::Open(std::uintptr_t owner, const char* operation, const QString& address, int show) {
  const platform::AnsiText ansi = platform::UnicodeToAnsi(address.toStdU16String());
  shell_.Execute(owner, operation, ansi.bytes, "", "", show);
}

void frmAbout::Label4_Click() { Open(static_cast<std::uintptr_t>(winId()), "open", Label4->text(), kShowNormal); }

void frmAbout::Label6_Click() {
  Open(0, "",
       QStringLiteral("tencent://message?uin=%1&Site=%2&Menu=yes").arg(Label6->text(), QLatin1String(kMessengerSite)),
       kShow);
}

void frmAbout::Label8_Click() {
  Open(static_cast<std::uintptr_t>(winId()), "open", QStringLiteral("mailto:") + Label8->text(), kShowNormal);
}

void frmAbout::Command1_Click() { accept(); }
