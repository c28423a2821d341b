// A call into the system that might not come back, made on a thread of its
// own so that the caller waits a bounded time for it. Laid open for the
// tests, which hand it a call that hangs.
#pragma once

#include <chrono>

#include "platform/result.h"
#include "platform/win32/win32_util.h"

namespace platform::win32 {

using BoolCall = BOOL(WINAPI*)();

// Calls `call` and waits `bound` at most. Success when it returned TRUE; its
// GetLastError() when it returned FALSE; ERROR_TIMEOUT when it had not
// returned in time, and then it is left to finish on its own. While such a
// call still runs, later calls fail at once with ERROR_BUSY instead of
// starting another thread.
Status CallWithBound(BoolCall call, std::chrono::milliseconds bound);

}  // namespace platform::win32
