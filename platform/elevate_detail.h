// What the two implementations of platform/elevate.h share with the common
// part, platform/elevate.cpp.
#pragma once

#include <string>
#include <vector>

#include "platform/elevate.h"
#include "platform/result.h"

namespace platform::detail {

// Our own refusal of what `launch` says (an argument that is none, a
// malformed or unusable hand-over): EINVAL on POSIX, ERROR_INVALID_DATA on
// Windows, with the system's wording of it.
Error Refused(Launch launch);

// A fresh name for the channel of ReportStarted(): 32 random hex digits.
std::string NewSignal();

// System-specific: that the hand-over's folder is an absolute path of an
// existing folder, and its ComSpec, when it has a folder part, lies in one.
Status CheckHandOver(const HandOver& handOver);

// System-specific: the command line in UTF-8. POSIX: argv as it is. Windows:
// the system's own wide command line (GetCommandLineW), argv unused, since
// the C runtime's ANSI argv loses what the code page cannot hold.
std::vector<std::string> CommandLine(int argc, const char* const argv[]);

// System-specific: whether a thread other than the calling one runs.
bool OtherThreadsRun();

// System-specific: keeps only the environment that is safe for an instance
// with administrator rights, where it needs to (POSIX, as root).
Status ConfineEnvironment();

// System-specific: changes to the folder, sets or unsets ComSpec, and keeps
// the signal for ReportStarted(). Called after CheckHandOver().
Status ApplyHandOver(const HandOver& handOver);

}  // namespace platform::detail
