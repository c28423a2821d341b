// What the two implementations of platform/elevate.h share with the common
// part, platform/elevate.cpp.
#pragma once

#include <string>
#include <string_view>

#include "platform/elevate.h"
#include "platform/result.h"

namespace platform::detail {

// Our own refusal of a malformed or unusable hand-over: EINVAL on POSIX,
// ERROR_INVALID_DATA on Windows, with `reason` as its wording.
Error InvalidHandOver(std::string reason);

// A fresh name for the channel of ReportStarted(): 32 random hex digits.
std::string NewSignal();

// The folder part of ComSpec, up to and including its last backslash; empty
// when it has none.
std::u16string_view ComSpecFolder(std::u16string_view comspec);

// System-specific: that the hand-over's folder is an absolute path of an
// existing folder, and its ComSpec, when it has a folder part, lies in one.
Status CheckHandOver(const HandOver& handOver);

// System-specific: changes to the folder, sets or unsets ComSpec, and keeps
// the signal for ReportStarted(). Called after CheckHandOver().
Status ApplyHandOver(const HandOver& handOver);

}  // namespace platform::detail
