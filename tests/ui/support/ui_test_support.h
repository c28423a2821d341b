// Helpers for driving the real windows in tests.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <string>

#include "platform/file.h"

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

// The system's files, with reads or writes that can be made to fail.
class FailingFiles : public platform::Files {
 public:
  platform::Result<std::string> Read(const std::u16string& path) override {
    if (failRead) return platform::Error{EACCES, "Permission denied", true};
    return platform::SystemFiles().Read(path);
  }
  platform::Status Write(const std::u16string& path, std::string_view bytes) override {
    if (failWrite) return platform::Error{EACCES, "Permission denied", true};
    return platform::SystemFiles().Write(path, bytes);
  }
  bool failRead = false;
  bool failWrite = false;
};

}  // namespace test_support
