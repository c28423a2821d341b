// Start-up on Linux: the main window is the program.
#include <QApplication>

#include <cstdio>

#include "platform/administrator.h"
#include "platform/elevate.h"
#include "platform/memory.h"
#include "text/utf8.h"
#include "ui/main/qt/main_window.h"
#include "ui/qt/appearance.h"

int main(int argc, char* argv[]) {
  platform::ApplyProcessSettings();  // before any thread starts
  // Then, first of all, with root's rights however they came: the hosts file only
  // through a secure path, and an environment that nothing of the user's
  // session steers (no session bus, root's own home, the system's fonts and
  // cursors, a platform that only draws on the display).
  if (const platform::Status confined = platform::ConfineAdministratorWindow(); !confined) {
    std::fprintf(stderr, "%s\n", platform::ToUtf8(frmMain::CommandLineRefused(confined.error())).c_str());
    return 2;
  }
  // Then, while no other thread runs: the command line, which must be
  // empty, and, with root's rights, the environment.
  if (const platform::Status started = platform::StartUp(argc, argv); !started) {
    std::fprintf(stderr, "%s\n", platform::ToUtf8(frmMain::CommandLineRefused(started.error())).c_str());
    return 2;
  }
  // The toolkit sees the program's name alone, so that none of its options
  // (-platform, -platformpluginpath, -plugin, -style, -stylesheet, -session,
  // ...) can come from the command line.
  int toolkitArgc = 1;
  char name[] = "quelbrin";
  char* toolkitArgv[] = {name, nullptr};
  QApplication app(toolkitArgc, toolkitArgv);
  ui::qt::ApplyDefaultFont();
  ui::qt::MainWindow window;
  if (!window.form().Form_Load()) return 1;
  return app.exec();
}
