#include "ui/qt/controls.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>
#include <vector>

#include "ui/qt/twips.h"

namespace ui::qt {

void Button::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    click();
    return;
  }
  QPushButton::keyPressEvent(e);
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
  QLabel::mouseReleaseEvent(e);
}

QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

QPushButton* AddOkButton(QMessageBox& box) {
  QPushButton* ok = box.addButton(Q(kOkCaption), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  return ok;
}

QWidget* CreateControl(QWidget* form, const ControlSpec& row) {
  QWidget* w = nullptr;
  switch (row.kind) {
    case Kind::TextBox:
      w = new QLineEdit(Q(row.caption), form);
      break;
    case Kind::Button: {
      auto* b = new Button(Q(row.caption), form);
      b->setAutoDefault(false);
      b->setDefault(false);
      w = b;
      break;
    }
    case Kind::Label:
      w = new QLabel(Q(row.caption), form);
      break;
    case Kind::Link:
      w = new ClickLabel(Q(row.caption), form);
      break;
    case Kind::Picture: {
      auto* p = new QLabel(form);
      p->setFrameShape(QFrame::Box);
      p->setFrameShadow(QFrame::Plain);
      p->setLineWidth(1);
      p->setScaledContents(true);
      w = p;
      break;
    }
    case Kind::Line: {
      auto* line = new QFrame(form);
      const Twips& t = row.place;  // the end points
      const bool vertical = t.left == t.width;
      line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
      line->setFrameShadow(QFrame::Plain);
      line->setLineWidth(1);
      line->setGeometry(vertical ? QRect(Px(t.left), Px(t.top), 1, Px(t.height - t.top) + 1)
                                 : QRect(Px(t.left), Px(t.top), Px(t.width - t.left) + 1, 1));
      SetNames(line, row);
      return line;
    }
    case Kind::CheckBox:
      w = new QCheckBox(Q(row.caption), form);
      break;
    case Kind::OptionButton:
      w = new QRadioButton(Q(row.caption), form);  // one group: the form's radio buttons
      break;
    case Kind::Frame:
      w = new QGroupBox(Q(row.caption), form);
      break;
    case Kind::HostsBox:
      return nullptr;
  }
  SetNames(w, row);
  w->setGeometry(RectOf(row.place));
  return w;
}

void SetNames(QWidget* control, const ControlSpec& row) {
  control->setObjectName(QString::fromLatin1(row.name.data(), static_cast<qsizetype>(row.name.size())));
  if (!row.accessibleName.empty()) control->setAccessibleName(Q(row.accessibleName));
}

void SetTabOrder(const FormSpec& form, const Controls& controls) {
  std::vector<const ControlSpec*> rows;
  for (const ControlSpec& c : form.controls)
    if (c.tab != kNoTab && controls.count(c.id) && (controls.at(c.id)->focusPolicy() & Qt::TabFocus)) rows.push_back(&c);
  std::sort(rows.begin(), rows.end(), [](const ControlSpec* a, const ControlSpec* b) { return a->tab < b->tab; });
  for (std::size_t i = 1; i < rows.size(); ++i)
    QWidget::setTabOrder(controls.at(rows[i - 1]->id), controls.at(rows[i]->id));
  // The option buttons, one group, are one stop, as on Windows: the checked
  // one, or the first while none is. The others keep their place in the
  // chain and take the focus from the arrow keys and the mouse.
  std::vector<QRadioButton*> options;
  for (const ControlSpec* row : rows)
    if (row->kind == Kind::OptionButton) options.push_back(static_cast<QRadioButton*>(controls.at(row->id)));
  const auto oneStop = [options] {
    const auto checked = std::find_if(options.begin(), options.end(), [](QRadioButton* o) { return o->isChecked(); });
    for (QRadioButton* o : options)
      o->setFocusPolicy(o == (checked == options.end() ? options.front() : *checked) ? Qt::StrongFocus : Qt::ClickFocus);
  };
  for (QRadioButton* o : options) QObject::connect(o, &QAbstractButton::toggled, o, oneStop);
  if (!options.empty()) oneStop();
}

}  // namespace ui::qt
