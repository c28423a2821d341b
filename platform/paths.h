// Folders of the user's own, outside the files that Quelbrin edits.
#pragma once

#include <string>

#include "platform/env.h"
#include "platform/result.h"

namespace platform {

// The folder where Quelbrin keeps its own data for this user:
// $XDG_DATA_HOME/quelbrin on POSIX (by default ~/.local/share/quelbrin; an
// XDG_DATA_HOME that is not an absolute path is ignored, as XDG asks), and
// %LOCALAPPDATA%\Quelbrin on Windows. Only finds the path; the folder may not
// exist yet. Fails where the system names no home for the user. The
// variables are read from `environment`.
Result<std::u16string> UserDataFolder(const Environment& environment = SystemEnvironment());

// Makes the user's data folder if it does not exist yet and returns its path.
// On POSIX the folder, and any missing folder above it, is made for the user
// alone (mode 0700); on Windows it takes the rights of %LOCALAPPDATA%, which
// must exist.
Result<std::u16string> MakeUserDataFolder(const Environment& environment = SystemEnvironment());

}  // namespace platform
