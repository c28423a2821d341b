// Large buffers. A hosts file of a million lines passes through several
// buffers of tens of megabytes at every command; on Linux the kernel fills
// such a buffer a 4 KiB page at a time as it is first written, unless it is
// told to use its 2 MiB pages there.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Asks for large pages for the memory at [data, data + bytes) before it is
// first written; does nothing where the system has no such request, or for
// small buffers. On Linux every large allocation through operator new asks
// for them too, the libraries' own among them.
void PreferLargePages(void* data, std::size_t bytes);

// Reserves room for `n` characters in `s`, on large pages where it can.
template <typename C>
void ReserveLarge(std::basic_string<C>& s, std::size_t n) {
  s.reserve(n);
  PreferLargePages(s.data(), s.capacity() * sizeof(C));
}

}  // namespace platform
