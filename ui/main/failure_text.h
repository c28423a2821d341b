// The wording of the main window's failure boxes: what failed, on which
// file (by its whole path), the system's reason, and what became of the
// hosts file.
#pragma once

#include <string>

#include "platform/result.h"
#include "store/clsHosts.h"

namespace ui {

// The text of the box for `failure`.
std::u16string FailureText(HostsFailure failure);

// The system's reason for a failure, as a box says it: where the file layer
// refused what is no regular file, what it is.
std::u16string ErrorReason(const platform::Error& error);

// What stood in the way of a start (platform::Launch), as a box says it,
// with the system's reason where a call of the system failed.
std::u16string LaunchReason(const platform::Error& error);

}  // namespace ui
