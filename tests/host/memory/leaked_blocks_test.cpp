// The blocks module runs leave behind: looked for once they are a share of the memory in
// use or memory runs short, never one whose address a later allocation took again.
#include "host/core/memory/leaked_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/core/memory/host_memory.h"
#include "host/core/modules/run_areas.h"

namespace molwb {
namespace {

constexpr std::uint32_t kMemory = 4u << 20;

// A session's own blocks (what its molecules and tables take): n blocks of 8 KiB.
std::vector<std::uint32_t> hold(HostMemory& mem, int n) {
  std::vector<std::uint32_t> held;
  for (int k = 0; k < n; ++k) held.push_back(mem.alloc(8192));
  return held;
}

TEST(LeakedBlocks, TheLookWaitsForAShareOfTheMemoryInUseOrForMemoryToRunShort) {
  struct Case {
    const char* what;
    int held_blocks;  // of 8 KiB
    int leaked;       // blocks of 1000 bytes
    bool due;
  };
  const std::vector<Case> cases = {
      {"nothing left behind", 64, 0, false},
      {"10 kB left beside 512 kB in use", 64, 10, false},
      {"100 kB left beside 512 kB in use", 64, 100, true},
      {"1 kB left with less than an eighth of memory free", 460, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostMemory mem(kMemory);
    ModuleRuns runs(mem);
    LeakCandidates& leaks = runs.leak_candidates();
    std::vector<std::uint32_t> held = hold(mem, c.held_blocks);
    ASSERT_NE(held.back(), 0u);
    std::vector<std::uint32_t> left;
    for (int k = 0; k < c.leaked; ++k) {
      left.push_back(mem.alloc(1000));
      leaks.allocated(mem, left.back());
    }
    EXPECT_EQ(leaks.due(mem), c.due);
    if (!c.due || left.empty()) continue;
    // One of them a held block still refers to, at an odd offset (records are packed).
    std::memcpy(mem.base() + held[0] + 3, &left[0], 4);
    const std::size_t live_before = mem.live_blocks();
    EXPECT_EQ(free_unreferenced_blocks(mem, leaks.take(), json::object()),
              static_cast<int>(left.size()) - 1);
    EXPECT_EQ(mem.live_blocks(), live_before - (left.size() - 1));
    EXPECT_TRUE(mem.live(left[0]));
    for (std::uint32_t h : held) EXPECT_TRUE(mem.live(h));
    EXPECT_TRUE(leaks.empty());
  }
}

// A block left behind, freed (by the module or the host), and its address taken by the
// host's own next allocation, which nothing in memory refers to: never a candidate.
// Likewise every candidate when undo puts another block set back.
TEST(LeakedBlocks, AnAddressFreedAndTakenAgainIsNeverFreedAsALeak) {
  HostMemory mem(kMemory);
  ModuleRuns runs(mem);
  LeakCandidates& leaks = runs.leak_candidates();
  hold(mem, 4);
  const std::uint32_t left = mem.alloc(1000);
  leaks.allocated(mem, left);
  ASSERT_TRUE(mem.free(left));
  const std::uint32_t again = mem.alloc(1000);
  ASSERT_EQ(again, left);
  EXPECT_TRUE(leaks.empty());
  EXPECT_EQ(free_unreferenced_blocks(mem, leaks.take(), json::object()), 0);
  EXPECT_TRUE(mem.live(again));

  const HostMemory::Blocks before = mem.blocks();
  for (int k = 0; k < 3; ++k) leaks.allocated(mem, mem.alloc(1000));
  ASSERT_FALSE(leaks.empty());
  mem.replace_blocks(before);
  EXPECT_TRUE(leaks.empty());
  EXPECT_EQ(leaks.bytes(), 0u);
}

}  // namespace
}  // namespace molwb
