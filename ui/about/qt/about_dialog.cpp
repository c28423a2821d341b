#include "ui/about/qt/about_dialog.h"

#include <QCursor>
#include <QFontDatabase>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPixmap>

#include "ui/qt/guard.h"
#include "ui/qt/twips.h"

namespace ui::qt {
namespace {

namespace id = frmAboutId;

// The links' face: SimSun, or a Song face of the same kind, or any
// Simplified Chinese face the system has. Qt has no character sets: the list
// of families stands for GB2312_CHARSET.
QFont LinkFont() {
  QStringList families{QStringLiteral("SimSun"), Q(frmAbout::kLinkFace), QStringLiteral("NSimSun"),
                       QStringLiteral("AR PL UMing CN")};
  const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
  if (!chinese.isEmpty()) families << chinese.front();
  QFont f;
  f.setFamilies(families);
  f.setPointSize(frmAbout::kLinkPoints);
  f.setWeight(QFont::Normal);
  f.setUnderline(true);
  return f;
}

QColor ColourOf(Colour c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

}  // namespace

AboutDialog::AboutDialog(QWidget* main, platform::Shell& shell)
    : QDialog(main, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      form_(*this, shell) {
  const FormSpec& spec = frmAbout::Spec();
  setObjectName(QString::fromLatin1(spec.name.data(), static_cast<qsizetype>(spec.name.size())));
  setWindowTitle(Q(spec.caption));
  setFixedSize(Px(spec.width), Px(spec.height));
  setModal(true);
  CreateControls();
  ConnectControls();
  form_.Form_Load();
}

void AboutDialog::CreateControls() {
  const FormSpec& spec = frmAbout::Spec();
  const QFont linkFont = LinkFont();
  for (const ControlSpec& row : spec.controls) {
    QWidget* w = CreateControl(this, row);
    controls_[row.id] = w;
    if (row.kind == Kind::Link) {
      w->setFont(linkFont);
      QPalette pal = w->palette();
      pal.setColor(QPalette::WindowText, ColourOf(kLinkBlue));
      w->setPalette(pal);
    }
    if (row.kind == Kind::Label || row.kind == Kind::Link) w->adjustSize();
  }
  static_cast<QLabel*>(controls_.at(id::Image1))->setPixmap(QIcon(QStringLiteral(":/quelbrin.ico")).pixmap(32, 32));
  // The pointer is stored once, with the first link.
  controls_.at(id::Label4)->setCursor(QCursor(QPixmap(QStringLiteral(":/hand_pointer.xpm")), 6, 0));
  SetTabOrder(spec, controls_);
}

void AboutDialog::ConnectControls() {
  const std::pair<int, void (frmAbout::*)()> links[] = {
      {id::Label4, &frmAbout::Label4_Click}, {id::Label6, &frmAbout::Label6_Click}, {id::Label8, &frmAbout::Label8_Click}};
  for (const auto& [link, handler] : links)
    connect(static_cast<ClickLabel*>(controls_.at(link)), &ClickLabel::clicked, this,
            Guarded(this, [this, handler = handler] { (form_.*handler)(); }));
  connect(static_cast<QPushButton*>(controls_.at(id::Command1)), &QPushButton::clicked, this,
          Guarded(this, [this] { form_.Command1_Click(); }));
}

void AboutDialog::UseMainWindowIcon() {
  if (parentWidget()) setWindowIcon(parentWidget()->windowIcon());
}

void AboutDialog::ShareCursor(int from, int to) { controls_.at(to)->setCursor(controls_.at(from)->cursor()); }

void AboutDialog::SetCaption(int id, std::u16string_view caption) {
  auto* label = static_cast<QLabel*>(controls_.at(id));
  label->setText(Q(caption));
  label->adjustSize();
}

std::u16string AboutDialog::Caption(int id) const {
  return static_cast<const QLabel*>(controls_.at(id))->text().toStdU16String();
}

std::uintptr_t AboutDialog::WindowHandle() const { return static_cast<std::uintptr_t>(winId()); }

void AboutDialog::Close() { accept(); }

void AboutDialog::ShowMessage(std::u16string_view text) {
  QMessageBox::warning(this, windowTitle(), Q(text));
}

void AboutDialog::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

}  // namespace ui::qt
