#include "platform/memory.h"

namespace platform {

// Large pages on Windows need a privilege that ordinary users lack.
void PreferLargePages(void*, std::size_t) {}

}  // namespace platform
