// Helpers for driving the real windows in tests.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>

#include "tests/support/failing_files.h"

namespace test_support {

// Answers every message box that opens while it lives, noting what it said:
// with OK, with the button captioned `press` where the box has one, or with
// the key `key` (Enter, Esc) as the user presses it.
class MessageBoxes : public QObject {
 public:
  explicit MessageBoxes(QString press = QString()) : press_(std::move(press)) { Start(); }
  explicit MessageBoxes(Qt::Key key) : key_(key) { Start(); }
  QList<QMessageBox::Icon> icons;
  QStringList texts;
  QList<QStringList> buttons;  // each box's captions, in the order the box lays them out
  QStringList defaults;        // each box's default button's caption, which Enter presses
  QStringList escapes;         // and the one Esc presses
  std::function<void(QMessageBox*)> look;  // run on each box as it is up, before it is closed

 private:
  static QString CaptionOf(const QAbstractButton* button) { return button ? button->text() : QString(); }
  void Start() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      icons.append(box->icon());
      texts.append(box->text());
      QStringList captions;
      for (QAbstractButton* button : box->buttons()) captions.append(button->text());
      buttons.append(captions);
      defaults.append(CaptionOf(box->defaultButton()));
      escapes.append(CaptionOf(box->escapeButton()));
      if (look) look(box);
      if (key_ != Qt::Key_unknown) {
        QTest::keyClick(box, key_);
        return;
      }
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
  QString press_;
  Qt::Key key_ = Qt::Key_unknown;
  QTimer timer_;
};

}  // namespace test_support
