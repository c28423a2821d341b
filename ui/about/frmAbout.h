// The About dialog: the program's name, version and author, and three links.
#pragma once

#include <QDialog>

#include "platform/shell.h"

class QLabel;
class QPushButton;

namespace ui {
class ClickLabel;
}

class frmAbout : public QDialog {
  Q_OBJECT
 public:
  // `main` is the main window: the dialog centres on it and takes its icon.
  explicit frmAbout(QWidget* main, platform::Shell& shell = platform::SystemShell());

 private slots:
  void Label4_Click();
  void Label6_Click();
  void Label8_Click();
  void Command1_Click();

 private:
  void CreateControls();
  void ConnectControls();
  void Form_Load();
  void Open(std::uintptr_t owner, const char* operation, const QString& address, int show);

  platform::Shell& shell_;
  QLabel* Image1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QPushButton* Command1 = nullptr;
  QLabel* Label3 = nullptr;
  ui::ClickLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  ui::ClickLabel* Label6 = nullptr;
  QLabel* Label7 = nullptr;
  ui::ClickLabel* Label8 = nullptr;
  QLabel* Label9 = nullptr;
};
