// Start-up on Linux: the main window is the program.
#include <QApplication>

#include "ui/main/qt/main_window.h"
#include "ui/qt/appearance.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  ui::qt::ApplyDefaultFont();
  ui::qt::MainWindow window;
  if (!window.form().Form_Load()) return 1;
  return app.exec();
}
