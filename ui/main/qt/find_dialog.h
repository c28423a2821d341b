// The find window on Qt: the controls of frmFind's table on real widgets,
// each event handed to frmFind. Modeless, over the main window.
#pragma once

#include <QDialog>

#include "ui/main/frmFind.h"
#include "ui/qt/controls.h"

namespace ui::qt {

class FindDialog : public QDialog, public FindView {
  Q_OBJECT
 public:
  FindDialog(QWidget* main, FindTarget& target);

  frmFind& form() { return form_; }

  // FindView
  std::u16string Text(int id) const override;
  void SetText(int id, std::u16string_view text) override;
  bool Checked(int id) const override;
  void SetChecked(int id, bool checked) override;
  void SetEnabled(int id, bool enabled) override;
  void Close() override;

 public slots:
  // Esc and the close box cancel, as the cancel button does.
  void reject() override;

 private:
  Controls controls_;
  frmFind form_;
};

}  // namespace ui::qt
