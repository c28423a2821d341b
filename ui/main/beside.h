// Work on two threads at once: one of its own, and the caller's.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace ui {

// Runs `aside` on a thread of its own while `here` runs on the caller's, or
// `aside` and then `here` where no thread is to be had. Returns once both
// have ended; what either threw is thrown again then, `aside`'s first.
// `aside` must touch nothing that `here` does.
void RunBeside(const std::function<void()>& aside, const std::function<void()>& here);

// Runs `produce` on a thread of its own, handing what it makes to the
// caller's thread as it comes: each piece to `take`, and a size to
// `expect` (how many bytes are to come, where the producer knows), in the
// order made. A few pieces wait at most, the producer waiting meanwhile;
// each piece it hands on is copied, so that it may reuse its buffer.
// Where no thread is to be had, all runs on the caller's. Returns once
// `produce` has ended and all it made was taken; what `produce` threw is
// thrown again then, and else what `take` or `expect` first threw (what
// came after that was dropped).
using Take = std::function<void(std::string_view)>;
using ExpectBytes = std::function<void(std::size_t)>;
void HandOverBeside(const std::function<void(const Take&, const ExpectBytes&)>& produce, const ExpectBytes& expect,
                    const Take& take);

}  // namespace ui
