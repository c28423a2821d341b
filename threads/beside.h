// Two pieces of work at once: one on a thread of its own, one on the
// caller's thread.
#pragma once

#include <functional>

namespace ui {

// Runs `aside` on a thread of its own while `here` runs on the caller's, or
// `aside` and then `here` where no thread is to be had. Returns once both
// have ended; what either threw is thrown again then, `aside`'s first.
// `aside` must touch nothing that `here` does.
void RunBeside(const std::function<void()>& aside, const std::function<void()>& here);

}  // namespace ui
