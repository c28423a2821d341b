// Bytes made on a thread of their own and taken on the caller's as they
// come.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace platform {

// Runs `produce` on a thread of its own, handing what it makes to the
// caller's thread as it comes: each piece to `take`, and a size to
// `expect` (how many bytes are to come, where the producer knows), in the
// order made. A few pieces wait at most, the producer waiting meanwhile;
// each piece it hands on is copied, so that it may reuse its buffer. Once
// `produce` has ended, `after` runs on its thread, where given, while the
// caller takes what still waits and then runs `taken`, where given (not
// where `produce` or `take` threw). Where no thread is to be had, all runs
// on the caller's. Returns once all has ended; what `produce` or `after`
// threw is thrown again then, and else what `take`, `expect` or `taken`
// first threw (what came after that was dropped).
using Take = std::function<void(std::string_view)>;
using ExpectBytes = std::function<void(std::size_t)>;
void PassPieces(const std::function<void(const Take&, const ExpectBytes&)>& produce, const ExpectBytes& expect,
                const Take& take, const std::function<void()>& after = nullptr,
                const std::function<void()>& taken = nullptr);

}  // namespace platform
