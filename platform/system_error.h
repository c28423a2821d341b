// The system's own errors for what the program refuses on its own account,
// each with the system's wording of its code: strerror() on POSIX,
// FormatMessageW on Windows, each in the language the system gives it.
#pragma once

#include "platform/result.h"

namespace platform {

enum class OwnError {
  NotPermitted,  // EPERM; ERROR_ACCESS_DENIED
  NotAFile,      // EINVAL; ERROR_BAD_FILE_TYPE
  InvalidData,   // EINVAL; ERROR_INVALID_DATA
  Changed,       // EAGAIN; ERROR_FILE_INVALID (the file changed meanwhile)
  TooLarge,      // EFBIG; ERROR_FILE_TOO_LARGE (beyond kLargestFile, platform/file.h)
  Garbled,       // EPROTO; ERROR_INVALID_DATA (a message not in its form)
};

Error SystemErrorFor(OwnError kind);

}  // namespace platform
