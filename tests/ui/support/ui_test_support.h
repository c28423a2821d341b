// Helpers for driving the real windows in tests.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <string>

#include "tests/support/failing_files.h"

namespace test_support {

// Answers every message box that opens while it lives, noting what it said.
class MessageBoxes : public QObject {
 public:
  MessageBoxes() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      icons.append(box->icon());
      texts.append(box->text());
      box->done(0);
    });
    timer_.start();
  }
  QList<QMessageBox::Icon> icons;
  QStringList texts;

 private:
  QTimer timer_;
};

}  // namespace test_support
