// Real Qt controls for the rows of a form's table.
#pragma once

#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QWidget>

#include <map>

#include "ui/form.h"

namespace ui::qt {

// A push button that Enter presses as well as Space, as on a Windows form.
class Button : public QPushButton {
  Q_OBJECT
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
};

// A label that can be clicked, for links.
class ClickLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
};

// The controls of a form, by ID.
using Controls = std::map<int, QWidget*>;

// Creates one control of the table on `form`, named and placed as its row
// says, with its caption. Buttons are never a default button; labels size
// themselves to their caption. The hosts box is the caller's to make.
QWidget* CreateControl(QWidget* form, const ControlSpec& row);

// Gives a control its row's name, as its objectName, and its accessible
// name where the row has one.
void SetNames(QWidget* control, const ControlSpec& row);

// Chains the controls that take the focus in the table's tab order; of the
// option buttons only the checked one is a stop.
void SetTabOrder(const FormSpec& form, const Controls& controls);

QString Q(std::u16string_view s);

// Gives `box` its OK button, captioned "确定" under any locale, the one that
// Enter and Esc press.
QPushButton* AddOkButton(QMessageBox& box);

}  // namespace ui::qt
