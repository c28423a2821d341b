#include "platform/memory.h"

namespace platform {

// Large pages on Windows need a privilege that ordinary users lack.
void PreferLargePages(void*, std::size_t) {}

// The program's allocations go to the C run time's heap as they stand.
void ReadyBlock(std::size_t) {}
void DropReadyBlock() {}

}  // namespace platform
