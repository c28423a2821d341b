// The main window on Qt: the controls of frmMain's table on real widgets,
// each event handed to frmMain.
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/file.h"
#include "platform/shell.h"
#include "ui/main/frmMain.h"
#include "ui/main/qt/find_dialog.h"
#include "ui/qt/controls.h"

class QLabel;
class QLineEdit;
class QTimer;

namespace ui::qt {


class HostsBox;

class MainWindow : public QWidget, public MainView {
  Q_OBJECT
 public:
  explicit MainWindow(platform::Files& files = platform::SystemFiles(),
                      platform::Shell& shell = platform::SystemShell(),
                      platform::NameCache& nameCache = platform::SystemNameCache(),
                      platform::Elevation& elevation = platform::SystemElevation(),
                      const platform::Environment& environment = platform::SystemEnvironment());
  ~MainWindow() override;

  frmMain& form() { return form_; }

  // MainView
  void ShowForm() override;
  std::u16string Text(int id) const override;
  void SetCaption(int id, std::u16string_view caption) override;
  void SetVisible(int id, bool visible) override;
  void StartTimer(int id, int milliseconds) override;
  void ReplaceHostsText(std::size_t from, std::size_t to, std::string_view utf8) override;
  void ReserveHostsText(std::size_t bytes) override;
  void LoadHostsText(const Fill& fill, const std::function<void()>& after) override;
  bool HostsEdited() override;
  std::string_view HostsText() override;
  void HostsCaretToEnd() override;
  Selection HostsSelection() override;
  void HostsSelect(std::size_t start, std::size_t end) override;
  void SetBusy(bool busy) override;
  void RunWhileWaiting(const std::function<void()>& work) override;
  int Message(Box kind, std::u16string_view text, std::span<const std::u16string_view> extra) override;
  void ShowAbout() override;
  void ShowFind(std::u16string_view what) override;
  std::uintptr_t WindowHandle() const override;
  FindDialog* findDialog() const { return find_; }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void CreateControls();
  void ConnectControls();

  platform::Shell& shell_;
  Controls controls_;
  HostsBox* Text2 = nullptr;
  QTimer* Timer1 = nullptr;
  QPointer<FindDialog> find_;
  bool waiting_ = false;  // in RunWhileWaiting: the window is not closed
  frmMain form_;
};

}  // namespace ui::qt
