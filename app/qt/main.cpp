// Start-up on Linux: the main window is the program.
#include <QApplication>

#include <cstdio>

#include "platform/elevate.h"
#include "ui/main/qt/main_window.h"
#include "ui/qt/appearance.h"

int main(int argc, char* argv[]) {
  // Started again as administrator: the hosts file of the instance before.
  if (const platform::Status taken = platform::TakeHandOver(argc, argv); !taken) {
    std::fprintf(stderr, "quelbrin: %s\n", taken.error().reason.c_str());
    return 2;
  }
  QApplication app(argc, argv);
  ui::qt::ApplyDefaultFont();
  ui::qt::MainWindow window;
  if (!window.form().Form_Load()) return 1;
  platform::ReportStarted();
  return app.exec();
}
