// Large buffers, and the heap's settings for the whole process. A hosts
// file of a million lines passes through several buffers of tens of
// megabytes at every command; on Linux the kernel fills such a buffer a
// 4 KiB page at a time as it is first written, unless it is told to use its
// 2 MiB pages there.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The settings of the process's heap, made once, first thing in main(),
// before any other thread starts; every program's main() calls it.
// POSIX with the GNU C library: one heap for every thread
// (mallopt(M_ARENA_MAX, 1)). The library otherwise gives each new thread a
// heap of its own, and what a thread frees stays in its heap: the pieces
// that the start-up's and the commands' threads pass on then cost several
// megabytes more at the peak. Another C library: nothing. Windows: nothing:
// the C runtime takes every thread's memory from one heap already.
void ApplyProcessSettings();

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
