#include "platform/memory.h"

namespace platform {

// The C runtime's heap is one for every thread already.
void ApplyProcessSettings() {}

// Large pages on Windows need a privilege that ordinary users lack.
void PreferLargePages(void*, std::size_t) {}

}  // namespace platform
