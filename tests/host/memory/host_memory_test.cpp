#include "host/core/memory/host_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/far_ptr.h"

using molwb::HostMemory;

TEST(HostMemory, AllocatesAlignedBlocksAfterTheFirstPage) {
  HostMemory mem(1 << 16);
  std::uint32_t a = mem.alloc(10), b = mem.alloc(10);
  EXPECT_GE(a, HostMemory::kFirstAddress);
  EXPECT_EQ(a % HostMemory::kAlign, 0u);
  EXPECT_EQ(b, a + 16);
}

TEST(HostMemory, NullWhenFullAndReusableAfterFree) {
  HostMemory mem(1 << 14);
  std::vector<std::uint32_t> blocks;
  for (std::uint32_t a; (a = mem.alloc(1000)) != 0;) blocks.push_back(a);
  EXPECT_EQ(blocks.size(), 12u);  // 12288 bytes after the first page, 1008 per block
  EXPECT_TRUE(mem.free(blocks[3]));
  EXPECT_EQ(mem.alloc(1000), blocks[3]);
}

TEST(HostMemory, FreeRefusesWhatIsNotALiveBlock) {
  HostMemory mem(1 << 14);
  std::uint32_t a = mem.alloc(64);
  EXPECT_FALSE(mem.free(0));
  EXPECT_FALSE(mem.free(a + 8));       // inside a block
  EXPECT_FALSE(mem.free(0xFFFFFFF0));  // outside host memory
  EXPECT_TRUE(mem.free(a));
  EXPECT_FALSE(mem.free(a));  // stale
}

TEST(HostMemory, CoalescesFreedNeighbours) {
  HostMemory mem(1 << 14);
  std::uint32_t a = mem.alloc(4000), b = mem.alloc(4000), c = mem.alloc(4000);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(mem.alloc(8000), 0u);
  mem.free(a);
  mem.free(c);
  mem.free(b);
  EXPECT_EQ(mem.alloc(12000), a);
}

TEST(HostMemory, ZeroFilledProductIsOverflowChecked) {
  HostMemory mem(1 << 16);
  std::uint32_t a = mem.alloc(64);
  std::memset(mem.base() + a, 0xAB, 64);
  mem.free(a);
  std::uint32_t z = mem.alloc_zero(8, 8);
  ASSERT_EQ(z, a);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(mem.base()[z + i], 0);
  EXPECT_EQ(mem.alloc_zero(0x7FFFFFFFFFFFll, 0x7FFFFFFFll), 0u);
  EXPECT_EQ(mem.alloc_zero(-1, 4), 0u);
}
