#include "engine/NativeCodeMemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/ExecutableMemory.h"

using morvandelisk::TNativeCodeMemoryManager;

namespace {

uintptr_t Address(void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(NativeCodeMemoryManager, PlacesChunksFirstFitWithSixteenByteHeaders) {
  if (platform::PageSize() != 4096) GTEST_SKIP() << "the block sizes below assume 4 KiB pages";
  TNativeCodeMemoryManager m;
  EXPECT_EQ(m.PageSize, 4096u);
  EXPECT_EQ(m.GetMemory(0), nullptr);

  void* a = m.GetMemory(100);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(m.BlockCount, 1u);
  EXPECT_EQ(m.FirstBlock->Size, 4096u);
  EXPECT_EQ(Address(a), Address(m.FirstBlock->Memory) + 32);
  void* b = m.GetMemory(100);
  EXPECT_EQ(Address(b), Address(a) + 128);
  EXPECT_EQ(m.FirstBlock->Used, 32u + 2 * 116u);
  EXPECT_EQ(m.EmptyBlockCount, 0u);

  // A freed hole is reused first fit; a request too large for the hole goes
  // past it.
  m.FreeMemory(a);
  void* small = m.GetMemory(40);
  EXPECT_EQ(small, a);
  void* c = m.GetMemory(200);
  EXPECT_EQ(Address(c), Address(b) + 128);

  // The code is writable and the memory stays aligned.
  std::memset(c, 0xC3, 200);
  for (void* p : {small, b, c}) EXPECT_EQ(Address(p) % 16, 0u);

  // 5,000 bytes do not fit in the first block: a second block of 8,192.
  void* big = m.GetMemory(5000);
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(m.BlockCount, 2u);
  EXPECT_EQ(m.LastBlock->Size, 8192u);
  EXPECT_EQ(Address(big), Address(m.LastBlock->Memory) + 32);
}

TEST(NativeCodeMemoryManager, ReachesFreeSpaceBehindLiveChunksUpToTheLastSentinel) {
  TNativeCodeMemoryManager m;
  // Fill most of a block, then ask for what only fits at its end.
  void* a = m.GetMemory(1000);
  void* b = m.GetMemory(1000);
  void* c = m.GetMemory(1000);
  ASSERT_EQ(m.BlockCount, 1u);
  void* d = m.GetMemory(900);
  EXPECT_EQ(m.BlockCount, 1u);
  EXPECT_GT(Address(d), Address(c));
  for (void* p : {a, b, c, d}) m.FreeMemory(p);
  EXPECT_EQ(m.BlockCount, 0u);
}

TEST(NativeCodeMemoryManager, ReleasesEmptyBlocksAndIgnoresForeignAddresses) {
  TNativeCodeMemoryManager m;
  void* keep = m.GetMemory(3000);
  const uint32_t blocks = m.BlockCount, empty = m.EmptyBlockCount;
  void* only = m.GetMemory(3000);  // does not fit beside keep: a block of its own
  ASSERT_EQ(m.BlockCount, blocks + 1);
  m.FreeMemory(only);
  EXPECT_EQ(m.BlockCount, blocks);
  EXPECT_EQ(m.EmptyBlockCount, empty);

  // Inner addresses, sentinels, nil, foreign memory and a second free change
  // nothing.
  const uint64_t used = m.FirstBlock->Used;
  int local = 0;
  for (void* p : {static_cast<void*>(static_cast<uint8_t*>(keep) + 16), static_cast<void*>(m.FirstBlock->Memory + 16),
                  static_cast<void*>(m.FirstBlock->Memory + m.FirstBlock->Size), static_cast<void*>(nullptr),
                  static_cast<void*>(&local)}) {
    m.FreeMemory(p);
  }
  EXPECT_EQ(m.FirstBlock->Used, used);
  EXPECT_EQ(m.FirstBlock->AllocationCount, 1u);
  // A live marker inside an allocation's data is not a chunk.
  std::memcpy(static_cast<uint8_t*>(keep) + 16, &morvandelisk::kCodeChunkLiveMarker, 4);
  m.FreeMemory(static_cast<uint8_t*>(keep) + 32);
  EXPECT_EQ(m.FirstBlock->AllocationCount, 1u);

  m.FreeMemory(keep);
  EXPECT_EQ(m.BlockCount, 0u);
  EXPECT_EQ(m.EmptyBlockCount, 0u);
  m.FreeMemory(keep);
  EXPECT_EQ(m.BlockCount, 0u);
}

TEST(NativeCodeMemoryManager, CoalescesFreedNeighboursIntoOneHole) {
  TNativeCodeMemoryManager m;
  void* a = m.GetMemory(500);
  void* b = m.GetMemory(500);
  void* c = m.GetMemory(500);
  void* d = m.GetMemory(500);
  (void)d;
  m.FreeMemory(b);
  m.FreeMemory(c);
  // b and c together leave room for 1,000 bytes at b's place.
  void* e = m.GetMemory(1000);
  EXPECT_EQ(e, b);
  (void)a;
}

}  // namespace
