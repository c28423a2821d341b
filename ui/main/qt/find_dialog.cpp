#include "ui/main/qt/find_dialog.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QShortcut>

#include "ui/qt/guard.h"
#include "ui/qt/twips.h"

namespace ui::qt {
namespace {

namespace id = frmFindId;

}  // namespace

FindDialog::FindDialog(QWidget* main, FindTarget& target)
    : QDialog(main, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      form_(*this, target) {
  const FormSpec& spec = frmFind::Spec();
  setObjectName(QString::fromLatin1(spec.name.data(), static_cast<qsizetype>(spec.name.size())));
  setWindowTitle(Q(spec.caption));
  setFixedSize(Px(spec.width), Px(spec.height));
  setModal(false);
  for (const ControlSpec& row : spec.controls) controls_[row.id] = CreateControl(this, row);
  SetTabOrder(spec, controls_);
  // Enter finds, wherever the focus is but on the cancel button.
  auto* findNext = static_cast<QPushButton*>(controls_.at(id::Command1));
  findNext->setDefault(true);
  connect(findNext, &QPushButton::clicked, this, Guarded(this, [this] { form_.Command1_Click(); }));
  connect(static_cast<QPushButton*>(controls_.at(id::Command2)), &QPushButton::clicked, this,
          Guarded(this, [this] { form_.Command2_Click(); }));
  connect(static_cast<QLineEdit*>(controls_.at(id::Text1)), &QLineEdit::textChanged, this,
          Guarded(this, [this] { form_.Text1_Change(); }));
  // F3 and Shift+F3 here as in the main window.
  connect(new QShortcut(QKeySequence(Qt::Key_F3), this), &QShortcut::activated, this,
          Guarded(this, [&target] { target.FindAgain(true); }));
  connect(new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this), &QShortcut::activated, this,
          Guarded(this, [&target] { target.FindAgain(false); }));
}

std::u16string FindDialog::Text(int id) const {
  return static_cast<const QLineEdit*>(controls_.at(id))->text().toStdU16String();
}

void FindDialog::SetText(int id, std::u16string_view text) {
  auto* box = static_cast<QLineEdit*>(controls_.at(id));
  box->setText(Q(text));
  box->selectAll();
}

bool FindDialog::Checked(int id) const { return static_cast<const QAbstractButton*>(controls_.at(id))->isChecked(); }

void FindDialog::SetChecked(int id, bool checked) { static_cast<QAbstractButton*>(controls_.at(id))->setChecked(checked); }

void FindDialog::SetEnabled(int id, bool enabled) { controls_.at(id)->setEnabled(enabled); }

void FindDialog::Close() {
  QDialog::reject();
  deleteLater();
}

void FindDialog::reject() {
  RunGuarded(this, [this] { form_.Command2_Click(); });
}

}  // namespace ui::qt
