// A window that runs with administrator rights because the administrator
// started it so (sudo, su, a container run as root; "Run as administrator"
// on Windows), rather than through the program's own elevation: it keeps to
// what the administrator chose, and to nothing that the user whose session
// it shows could have set.
#pragma once

#include "platform/result.h"

namespace platform {

// Whether this process runs with administrator rights: an effective user of
// root on POSIX, an elevated token on Windows.
bool HasAdministratorRights();

// Start-up of the window, first thing in main(), while no other thread runs.
// Without administrator rights it does nothing. With them, on POSIX:
// - the hosts file is reached through a secure path only
//   (RequireSecurePaths(), platform/file.h), however the program was started;
// - the environment is replaced by what is safe for root
//   (AdministratorEnvironment(), platform/posix/child_process.h): HOME and
//   the data folder root's own, no session bus, the system's cursors and
//   fonts, the display's cookie only of the user who started it;
// - a QT_QPA_PLATFORM other than xcb or wayland is refused
//   (Launch::Kind::PlatformRefused, naming it) with nothing changed, as is a
//   start while another thread runs (Launch::Kind::OtherThreads): EINVAL.
// On Windows, with an elevated token, the hosts file is reached through a
// secure path only, owned from the root down by Administrators, SYSTEM or
// TrustedInstaller (never by the user's own SID) and changeable by no one
// else; nothing else changes: its own controls read no variable of the
// user's, and the links of the About dialog keep to the desktop's shell
// (platform/shell.h). Reads keep to the size cap (kLargestFile) everywhere.
Status ConfineAdministratorWindow();

}  // namespace platform
