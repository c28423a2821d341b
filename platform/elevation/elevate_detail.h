// What the two implementations of platform/elevate.h share with the common
// part, platform/elevation/elevate.cpp.
#pragma once

#include <string>
#include <vector>

#include "platform/elevate.h"
#include "platform/result.h"

namespace platform::detail {

// Our own refusal of what `launch` says (an argument that is none): EINVAL
// on POSIX, ERROR_INVALID_DATA on Windows, with the system's wording of it.
Error Refused(Launch launch);

// System-specific: the command line in UTF-8. POSIX: argv as it is. Windows:
// the system's own wide command line (GetCommandLineW), argv unused, since
// the C runtime's ANSI argv loses what the code page cannot hold.
std::vector<std::string> CommandLine(int argc, const char* const argv[]);

// System-specific: whether a thread other than the calling one runs.
bool OtherThreadsRun();

// System-specific: keeps only the environment that is safe for a process
// with administrator rights, where it needs to (POSIX, as root).
Status ConfineEnvironment();

}  // namespace platform::detail
