#include "platform/dll_search.h"

namespace platform {

void LimitLibrarySearch() {}

void* SystemLibraryFunction(const wchar_t*, const char*) { return nullptr; }

}  // namespace platform
