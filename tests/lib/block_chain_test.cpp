// The cursor over block chains against the real host core: records across block
// boundaries where the store and the host have them, atoms in step with their display
// points as far as the display goes, the free record found or the chain grown, and a
// damaged chain read only as far as it stays in host memory.
#include "lib/block_chain.h"

#include <gtest/gtest.h>

#include "lib/display.h"
#include "lib/host_requests.h"
#include "support/host_fixture.h"
#include "support/test_molecules.h"

namespace molwb::testing {
namespace {

class BlockChain : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    install_test_types();
  }
};

// 65 atoms: three atom blocks (30 a block) and two point blocks (50 a block).
constexpr int kAtoms = 65;

TEST_F(BlockChain, RecordsAcrossBlocksAreTheStoresAndTheHostsOwn) {
  const std::int16_t id = make_chain("CHAIN", kAtoms, 1.0f);
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  const std::int16_t seg = PC_MOL_BLD_DSP(id, 1);
  ASSERT_NE(seg, 0);
  FarPtr<SEG_RECORD> rec = HOST_SEG_RECORD(seg).as<SEG_RECORD>();
  for (std::int16_t k = 1; k <= kAtoms; ++k) {
    EXPECT_EQ(chain_record(chain_seek(hdr->atoms, k - 1)), PC_FIND_ATOM(id, k)) << k;
    EXPECT_EQ(chain_record(chain_seek(rec->points, k - 1)).addr,
              HOST_POINT(rec.as<void>(), k - 1).addr)
        << k;
  }
  for (std::int16_t k = 1; k < kAtoms; ++k)
    EXPECT_EQ(chain_record(chain_seek(hdr->bonds, k - 1)), PC_FIND_BOND(id, k)) << k;
  // Past the last block there is no record: 3 atom blocks hold 90, 2 point blocks 100.
  EXPECT_FALSE(chain_record(chain_seek(hdr->atoms, 90)));
  EXPECT_TRUE(chain_record(chain_seek(hdr->atoms, 89)));
  EXPECT_FALSE(chain_record(chain_seek(rec->points, 100)));
  EXPECT_FALSE(chain_record(chain_seek(hdr->atoms, -1)));

  int visited = 0;
  for_each_record(rec->vectors, rec->nvectors, [&](std::int64_t i, FarPtr<VEC_ENTRY> e) {
    EXPECT_EQ(e.addr, HOST_VECTOR(rec.as<void>(), static_cast<std::int32_t>(i)).addr);
    ++visited;
  });
  EXPECT_EQ(visited, 2 * (kAtoms - 1));
}

TEST_F(BlockChain, AtomsWalkInStepWithTheirPointsAsFarAsTheDisplayGoes) {
  const std::int16_t id = make_chain("CHAIN", kAtoms, 1.0f);
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  const std::int16_t seg = PC_MOL_BLD_DSP(id, 1);
  FarPtr<SEG_RECORD> rec = HOST_SEG_RECORD(seg).as<SEG_RECORD>();
  // A display of 55 points: the second point block is partly used.
  ASSERT_EQ(HOST_SEG_CUT(seg, 55), 0);
  for (const FarPtr<SEG_RECORD> display : {rec, FarPtr<SEG_RECORD>()}) {
    int atoms = 0, points = 0;
    for_each_atom_point(hdr, display, [&](std::int16_t k, FarPtr<ATOM_REC> a, FarPtr<DSP_REC> d) {
      EXPECT_EQ(a, PC_FIND_ATOM(id, k));
      EXPECT_EQ(a->x, static_cast<float>(k - 1));
      ++atoms;
      if (!d) return;
      EXPECT_EQ(d.addr, HOST_POINT(rec.as<void>(), k - 1).addr) << k;
      ++points;
    });
    EXPECT_EQ(atoms, kAtoms);
    EXPECT_EQ(points, display ? 55 : 0);
  }
}

TEST_F(BlockChain, FindOrGrowTakesTheFirstFreeRecordOrAddsAClearedBlock) {
  const std::int16_t id = make_chain("CHAIN", 30, 1.0f);
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  auto is_free = [](const ATOM_REC& r) { return r.atype == 0; };
  int grown = 0;
  auto grow = [&] {
    ++grown;
    FarPtr<ATOM_BLOCK> b = HOST_ALLOC_ZERO(sizeof(ATOM_BLOCK), 1).as<ATOM_BLOCK>();
    return b;
  };
  // A full block: the chain grows, and the new block's first record is the one.
  FarPtr<ATOM_REC> r = chain_find_or_grow(hdr->atoms, 0, is_free, grow);
  EXPECT_EQ(grown, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.addr, hdr->atoms->next.addr + sizeof(FarAddr));
  r->atype = kTypeC;
  // A free record inside the chain is found without growing it.
  PC_FIND_ATOM(id, 12)->atype = 0;
  EXPECT_EQ(chain_find_or_grow(hdr->atoms, 0, is_free, grow), PC_FIND_ATOM(id, 12));
  // From record 20 on, the free one is the second record of the second block.
  EXPECT_EQ(chain_find_or_grow(hdr->atoms, 20, is_free, grow).addr, r.addr + sizeof(ATOM_REC));
  EXPECT_EQ(grown, 1);
  // An empty chain takes the new block as its head; no block, no record.
  FarPtr<ATOM_BLOCK> empty;
  EXPECT_TRUE(chain_find_or_grow(empty, 0, is_free, grow));
  EXPECT_TRUE(empty);
  FarPtr<ATOM_BLOCK> none;
  EXPECT_FALSE(chain_find_or_grow(none, 0, is_free, [] { return FarPtr<ATOM_BLOCK>(); }));
  EXPECT_FALSE(none);
}

TEST_F(BlockChain, ADamagedChainEndsWhereItLeavesHostMemory) {
  const std::int16_t id = make_chain("CHAIN", 40, 1.0f);
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  hdr->atoms->next->next = FarPtr<ATOM_BLOCK>(molwb::arena_view().size - 8);
  int n = 0;
  for_each_record(hdr->atoms, 1000, [&](std::int64_t, FarPtr<ATOM_REC>) { ++n; });
  EXPECT_EQ(n, 60);
  EXPECT_FALSE(chain_record(chain_seek(hdr->atoms, 60)));
  EXPECT_EQ(chain_last_block(hdr->atoms), hdr->atoms->next);
}

}  // namespace
}  // namespace molwb::testing
