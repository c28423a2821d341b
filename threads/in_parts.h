// Work in parts at once: the first on the caller's thread, each of the
// others on a thread of its own.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// Runs part(0) to part(parts - 1) at once: part(0) on the caller's thread,
// each of the others on a thread of its own, and those that no thread is to
// be had for on the caller's thread after part(0). Returns once all have
// ended; what a part threw is thrown again then, the lowest part's first.
void InParts(std::size_t parts, const std::function<void(std::size_t)>& part);

}  // namespace platform
