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
// small buffers. Every large allocation through operator new asks for them
// too, the libraries' own among them.
void PreferLargePages(void* data, std::size_t bytes);

// Makes ready the memory for the next allocation of exactly `bytes` through
// operator new, which then takes it as it is: for a large buffer that a
// library allocates and fills whole (the hosts box's), whose pages the
// system would otherwise find one at a time on the caller's thread as it
// first writes them. Here they are found on several threads at once. A
// block that nothing took by the next call, or by DropReadyBlock(), is
// given back. Does nothing for small buffers.
void ReadyBlock(std::size_t bytes);
void DropReadyBlock();

// Reserves room for `n` characters in `s`, on large pages where it can.
template <typename C>
void ReserveLarge(std::basic_string<C>& s, std::size_t n) {
  s.reserve(n);
  PreferLargePages(s.data(), s.capacity() * sizeof(C));
}

}  // namespace platform
