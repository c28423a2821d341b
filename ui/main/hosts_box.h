// The hosts box: a Scintilla editor set up to look and behave like a plain
// multi-line text box (no margins, no highlighting, the default font, both
// scroll bars, CR LF line ends), holding the hosts text exactly.
#pragma once

#include <Qsci/qsciscintilla.h>

#include <string>
#include <string_view>

namespace ui {

class HostsBox : public QsciScintilla {
  Q_OBJECT
 public:
  explicit HostsBox(QWidget* parent = nullptr);

  // The whole text, with any byte escapes it holds kept as they are.
  void SetContent(std::u16string_view text);
  // The same, from the UTF-8 form that platform::ToUtf8 makes.
  void SetUtf8Content(const std::string& bytes);
  std::u16string Content() const;

  // Puts the caret after the last character and scrolls there.
  void CaretToEnd();

 protected:
  void contextMenuEvent(QContextMenuEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
};

}  // namespace ui
