// Folders of the user's own, outside the files that Quelbrin edits, and the
// whole path of a file, for a message to name.
#pragma once

#include <string>

#include "platform/env.h"
#include "platform/result.h"

namespace platform {

// The folder where Quelbrin keeps its own data for this instance's effective
// user: $XDG_DATA_HOME/quelbrin on POSIX (by default ~/.local/share/quelbrin;
// an XDG_DATA_HOME that is not an absolute path is ignored, as XDG asks), and
// %LOCALAPPDATA%\Quelbrin on Windows. On POSIX XDG_DATA_HOME and HOME count
// only where they (or, where they do not exist yet, the nearest folder above
// them) belong to the effective user; else the home the user database names
// for that user is the base, so that root started with an ordinary user's
// environment keeps to its own. Only finds the path; the folder may not exist
// yet. Fails where the system names no home for the user. The variables are
// read from `environment`.
Result<std::u16string> UserDataFolder(const Environment& environment = SystemEnvironment());

// Makes the user's data folder if it does not exist yet and returns its path.
// On POSIX the folder, and any missing folder above it, is made for the user
// alone (mode 0700), and nothing below the base is reached through a link; on
// Windows it takes the rights of %LOCALAPPDATA%, which must exist. A folder
// that is there but is not the user's own (on Windows: nor Administrators'),
// that another account may change, or that is a link, is refused
// (Refusal::UntrustedData) and left as it is: its owner and rights are never
// changed.
Result<std::u16string> MakeUserDataFolder(const Environment& environment = SystemEnvironment());

// The whole path of `path`, a Windows path as the file functions take it
// (platform/file.h), as a message names it: a relative path joined to the
// current folder, as the system resolves it when it opens the file (on
// Windows by GetFullPathNameW); an absolute one as it is; spelled as the
// system spells it, so on POSIX with a slash between folders. On POSIX a
// symbolic link is named by the file it names, the way the folder of the
// menu entry's ComSpec leads to the system's hosts file (/etc/hosts). Where
// the current folder cannot be found, `path` as it is, so spelled.
std::u16string FullPath(const std::u16string& path);

}  // namespace platform
