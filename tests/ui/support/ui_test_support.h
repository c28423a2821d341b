// Helpers for driving the real windows in tests.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <string>

#include "tests/support/failing_files.h"

namespace test_support {

// Answers every message box that opens while it lives, noting what it said:
// with OK, or with the button captioned `press` where the box has one.
class MessageBoxes : public QObject {
 public:
  explicit MessageBoxes(QString press = QString()) : press_(std::move(press)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      icons.append(box->icon());
      texts.append(box->text());
      QStringList captions;
      for (QAbstractButton* button : box->buttons()) captions.append(button->text());
      buttons.append(captions);
      if (look) look(box);
      for (QAbstractButton* button : box->buttons()) {
        if (!press_.isEmpty() && button->text() == press_) {
          button->click();
          return;
        }
      }
      box->done(0);
    });
    timer_.start();
  }
  QList<QMessageBox::Icon> icons;
  QStringList texts;
  QList<QStringList> buttons;  // each box's captions, in the order the box lays them out
  std::function<void(QMessageBox*)> look;  // run on each box as it is up, before it is closed

 private:
  QString press_;
  QTimer timer_;
};

}  // namespace test_support
