#include "platform/memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <new>

namespace {

// Bytes that the C library holds in blocks mapped for them alone, as it does
// every block this large.
std::size_t Mapped() { return mallinfo2().hblkhd; }

constexpr std::size_t kBlock = std::size_t(40) << 20;

// The block made ready goes to the next allocation of exactly its size, and
// to that one only; one that nothing took is given back.
TEST(ReadyBlock, GoesToTheNextAllocationOfItsSizeOnly) {
  const std::size_t before = Mapped();
  platform::ReadyBlock(kBlock);
  EXPECT_GE(Mapped(), before + kBlock);

  void* larger = ::operator new(kBlock + 4096);
  EXPECT_GE(Mapped(), before + 2 * kBlock) << "a larger allocation was handed the smaller block";
  void* taken = ::operator new(kBlock);
  EXPECT_LT(Mapped(), before + 3 * kBlock) << "the block made ready was not taken";
  void* next = ::operator new(kBlock);
  EXPECT_GE(Mapped(), before + 3 * kBlock) << "the block made ready was handed out twice";
  for (void* p : {larger, taken, next}) std::memset(p, 1, kBlock);
  ::operator delete(larger);
  ::operator delete(taken);
  ::operator delete(next);
  EXPECT_EQ(Mapped(), before);

  platform::ReadyBlock(kBlock);
  platform::ReadyBlock(kBlock);  // the first given back
  EXPECT_LT(Mapped(), before + 2 * kBlock);
  platform::DropReadyBlock();
  EXPECT_EQ(Mapped(), before);
}

}  // namespace
