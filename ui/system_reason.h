// The system's reason for an error, as a box words it.
#pragma once

#include <string>

#include "platform/result.h"

namespace ui {

// The reason for `error`: in the program's Chinese where the system's code
// says what happened in terms a message can word (POSIX, whose own wording
// is English in the C locale), and then the same under every locale; the
// system's own wording else (on Windows in the user's language), with the
// code's number where the program has no words for a POSIX code, and the
// number alone where the system gave no wording.
std::u16string SystemReason(const platform::Error& error);

}  // namespace ui
