// The hosts box on Qt: QScintilla, set up as a plain multi-line text box.
#pragma once

#include <Qsci/qsciscintilla.h>

#include <string>
#include <string_view>

#include "ui/main/scintilla_box.h"

namespace ui::qt {

class HostsBox : public QsciScintilla, public ScintillaBox {
  Q_OBJECT
 public:
  explicit HostsBox(QWidget* parent = nullptr);

  std::intptr_t Send(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) override;
  int LoaderAddData(void* loader, std::string_view piece) override;
  int LoaderRelease(void* loader) override;
  void* LoaderToDocument(void* loader) override;

  // Replace, telling a screen reader what changed.
  void ReplaceShown(std::size_t from, std::size_t to, std::string_view utf8);
  // A new document has no lexer of its own: none, as at the start.
  void SetUpDocument() override;

 protected:
  // Both run guarded (ui/qt/guard.h): Key and ShowContextMenu.
  void contextMenuEvent(QContextMenuEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Key(QKeyEvent* e);
  void ShowContextMenu(QContextMenuEvent* e);
  void ConnectAccessibility();

  // Where the caret stood when a screen reader was last told of it.
  std::size_t toldCaret_ = 0;
};

}  // namespace ui::qt
