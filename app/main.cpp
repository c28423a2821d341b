// Start-up: the main window is the program.
#include <QApplication>

#include "ui/appearance.h"
#include "ui/main/frmMain.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  ui::ApplyDefaultFont();
  frmMain window;
  if (!window.Form_Load()) return 1;
  return app.exec();
}
