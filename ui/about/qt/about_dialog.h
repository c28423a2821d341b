// The About dialog on Qt: the controls of frmAbout's table on real widgets,
// each event handed to frmAbout.
#pragma once

#include <QDialog>

#include "platform/shell.h"
#include "ui/about/frmAbout.h"
#include "ui/qt/controls.h"

namespace ui::qt {

class AboutDialog : public QDialog, public AboutView {
  Q_OBJECT
 public:
  // `main` is the main window: the dialog centres on it and takes its icon.
  AboutDialog(QWidget* main, platform::Shell& shell = platform::SystemShell());

  // AboutView
  void UseMainWindowIcon() override;
  void ShareCursor(int from, int to) override;
  void SetCaption(int id, std::u16string_view caption) override;
  std::u16string Caption(int id) const override;
  std::uintptr_t WindowHandle() const override;
  void Close() override;
  void ShowMessage(std::u16string_view text) override;

 protected:
  // Esc does nothing: the dialog has no cancel button.
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void CreateControls();
  void ConnectControls();

  Controls controls_;
  frmAbout form_;
};

}  // namespace ui::qt
