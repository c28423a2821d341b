// The main window: the host box with the block and unblock buttons on the
// left, the whole hosts file on the right, a help text along the bottom.
#pragma once

#include <QWidget>
#include <memory>

#include "platform/file.h"
#include "platform/shell.h"
#include "store/clsHosts.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace ui {
class HostsBox;
}

class frmMain : public QWidget {
  Q_OBJECT
 public:
  explicit frmMain(platform::Files& files = platform::SystemFiles(), platform::Shell& shell = platform::SystemShell(),
                   QWidget* parent = nullptr);
  ~frmMain() override;

  // Shows the window, then fills the hosts box. Returns false when the hosts
  // file could not be read, after an error box has said so; the program then
  // ends.
  bool Form_Load();

 protected:
  void closeEvent(QCloseEvent* e) override;

 private slots:
  void Command1_Click();
  void Command2_Click();
  void Command3_Click();
  void Command4_Click();
  void Command5_Click();
  void Timer1_Timer();

 private:
  void CreateControls();
  void ConnectControls();

  // The hosts store, created on first use. Null when creating it failed to
  // read the hosts file.
  clsHosts* Hosts();
  // Shows the hosts file in the box with the caret at its end.
  bool ShowHostsFile();
  // Reports one command on the store: on success shows `done`, otherwise
  // `failed` and what went wrong. With `reload` the box shows the file afresh
  // first, unless the file could not be read.
  void RunCommand(const HostsStatus& outcome, const QString& done, const QString& failed, bool reload);
  // Block or unblock the host in the host box.
  void RunOnHost(HostsStatus (clsHosts::*command)(std::u16string_view), const QString& done, const QString& failed);
  void ShowMsg(const QString& M);
  void ShowFailure(const HostsFailure& failure);
  void Form_Unload();

  platform::Files& files_;
  platform::Shell& shell_;
  std::unique_ptr<clsHosts> hosts_;

  QLineEdit* Text1 = nullptr;
  QPushButton* Command1 = nullptr;
  QPushButton* Command2 = nullptr;
  QLabel* lblMsg = nullptr;
  QFrame* Line1 = nullptr;
  ui::HostsBox* Text2 = nullptr;
  QPushButton* Command3 = nullptr;
  QPushButton* Command4 = nullptr;
  QPushButton* Command5 = nullptr;
  QFrame* Line2 = nullptr;
  QLabel* Label1 = nullptr;
  QTimer* Timer1 = nullptr;
};
