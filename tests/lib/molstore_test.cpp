// The molecule store against the real host core: block chains, renumbering on
// delete, lookups and their failures with the texts the user reads.
#include "lib/molstore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lib/block_chain.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "support/host_fixture.h"

using molwb::testing::current_error;
using molwb::testing::Error;
using ::testing::ElementsAre;

namespace {

class MolStore : public molwb::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    install_atom_types({{"C", 7, 6, 1}, {"H", 15, 1, 8}});
  }
  // The trace name the error stack recorded first, then clears it.
  std::string first_trace() {
    std::string t = utl_error_trace_name(0);
    UTL_ERROR_CLEAR();
    return t;
  }
  std::int16_t code() { return UTL_ERROR_CODE(); }

  std::int16_t mol_with_atoms(int n) {
    std::int16_t id = PC_MOL_CREATE();
    for (int i = 1; i <= n; ++i) {
      VEC3 p{static_cast<float>(i), 0.0f, 0.0f};
      PC_APPEND_ATOM(id, 1, &p);
    }
    return id;
  }
  int table_blocks() {
    int n = 0;
    for (FarPtr<MOL_TABLE> t = comm().mol_table; t; t = t->next) ++n;
    return n;
  }
  int atom_blocks(std::int16_t id) {
    int n = 0;
    for (FarPtr<ATOM_BLOCK> b = PC_MOL_FIND_HDR(id)->atoms; b; b = b->next) ++n;
    return n;
  }
};

TEST_F(MolStore, CreateMakesTheCurrentMoleculeWithOneBlockOfEach) {
  std::size_t before = core->memory().live_blocks();
  std::int16_t id = PC_MOL_CREATE();
  ASSERT_NE(id, 0);
  EXPECT_EQ(comm().cur_mol, id);
  EXPECT_EQ(comm().nmols, 1);
  FarPtr<MOL_HDR> h = PC_MOL_FIND_HDR(id);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->id, id);
  EXPECT_EQ(h->natoms, 0);
  EXPECT_TRUE(h->atoms && h->bonds);
  EXPECT_TRUE(h->atoms->next.null() && h->bonds->next.null());
  EXPECT_EQ(core->memory().live_blocks(), before + 4);  // table, header, atoms, bonds
  EXPECT_EQ(UTL_ERROR_PENDING(), 0);
}

TEST_F(MolStore, EleventhMoleculeAddsATableBlockAndDeletingAllFreesThem) {
  std::size_t before = core->memory().live_blocks();
  std::vector<std::int16_t> ids;
  for (int i = 0; i < 11; ++i) ids.push_back(PC_MOL_CREATE());
  EXPECT_EQ(table_blocks(), 2);
  EXPECT_EQ(comm().nmols, 11);
  for (std::int16_t id : ids) EXPECT_EQ(PC_MOL_DELETE(id), 1);
  EXPECT_TRUE(comm().mol_table.null());
  EXPECT_EQ(comm().nmols, 0);
  EXPECT_EQ(core->memory().live_blocks(), before);
}

TEST_F(MolStore, DeletingLeavesAHoleThatTheNextCreateFills) {
  std::int16_t a = PC_MOL_CREATE(), b = PC_MOL_CREATE(), c = PC_MOL_CREATE();
  FarPtr<FarPtr<MOL_HDR>> slot_b = PC_FIND_MOLPTR(b);
  ASSERT_EQ(PC_MOL_DELETE(b), 1);
  EXPECT_EQ(comm().cur_mol, c);  // another was deleted: the current one stays
  std::int16_t d = PC_MOL_CREATE();
  EXPECT_EQ(PC_FIND_MOLPTR(d), slot_b);
  EXPECT_EQ(PC_FIND_FIRST_HDR()->id, a);
  ASSERT_EQ(PC_MOL_DELETE(d), 1);
  EXPECT_EQ(comm().cur_mol, 0);  // the current one was deleted
}

TEST_F(MolStore, ThirtyFirstAtomAddsABlockAndDeletingItFreesIt) {
  std::int16_t id = mol_with_atoms(30);
  EXPECT_EQ(atom_blocks(id), 1);
  VEC3 p{31.0f, 0.0f, 0.0f};
  EXPECT_EQ(PC_APPEND_ATOM(id, 1, &p), 31);
  EXPECT_EQ(atom_blocks(id), 2);
  FarPtr<ATOM_REC> a31 = PC_FIND_ATOM(id, 31);
  ASSERT_TRUE(a31);
  EXPECT_FLOAT_EQ(a31->x, 31.0f);
  EXPECT_EQ(a31, FarPtr<MOL_HDR>(PC_MOL_FIND_HDR(id))->atoms->next.field<ATOM_REC>(4));
  std::size_t live = core->memory().live_blocks();
  EXPECT_EQ(PC_DELETE_ATOM_REC(PC_MOL_FIND_HDR(id), a31), 1);
  EXPECT_EQ(PC_MOL_FIND_HDR(id)->natoms, 30);
  EXPECT_EQ(atom_blocks(id), 1);
  EXPECT_EQ(core->memory().live_blocks(), live - 1);
}

TEST_F(MolStore, DeletingAtomThreeOfFiveRenumbersAtomsAndBonds) {
  std::int16_t id = mol_with_atoms(5);
  PC_APPEND_BOND(id, BT_SINGLE, 1, 2);
  PC_APPEND_BOND(id, BT_DOUBLE, 4, 5);
  PC_APPEND_BOND(id, BT_SINGLE, 2, 4);
  FarPtr<MOL_HDR> h = PC_MOL_FIND_HDR(id);
  ASSERT_EQ(PC_DELETE_ATOM_REC(h, PC_FIND_ATOM(id, 3)), 1);
  EXPECT_EQ(h->natoms, 4);
  EXPECT_FLOAT_EQ(PC_FIND_ATOM(id, 3)->x, 4.0f);
  EXPECT_FLOAT_EQ(PC_FIND_ATOM(id, 4)->x, 5.0f);
  EXPECT_EQ(PC_FIND_ATOM(id, 5)->atype, 0);  // the freed slot
  std::vector<std::pair<int, int>> bonds;
  for (std::int16_t k = 1; k <= h->nbonds; ++k) {
    BOND_REC b = *PC_FIND_BOND(id, k);
    bonds.push_back({int{b.atom1}, int{b.atom2}});
  }
  EXPECT_THAT(bonds, ElementsAre(std::pair{1, 2}, std::pair{3, 4}, std::pair{2, 3}));
  // A record that is not among the atoms is refused.
  EXPECT_EQ(PC_DELETE_ATOM_REC(h, PC_FIND_ATOM(id, 5)), 0);
}

TEST_F(MolStore, FindAtomReturnsTheFreeSlotAfterTheLastAtom) {
  std::int16_t id = mol_with_atoms(3);
  FarPtr<ATOM_REC> free_slot = PC_FIND_ATOM(id, 4);
  ASSERT_TRUE(free_slot);
  EXPECT_EQ(free_slot->atype, 0);
  EXPECT_EQ(UTL_ERROR_PENDING(), 0);
  EXPECT_FALSE(PC_FIND_ATOM(id, 31));  // no second block
  EXPECT_EQ(first_trace(), "PC_FIND_ATOM> ATOMID = 31");
}

TEST_F(MolStore, FindBondOutsideOneToNbondsFailsWithTheId) {
  std::int16_t id = mol_with_atoms(2);
  PC_APPEND_BOND(id, BT_SINGLE, 1, 2);
  for (std::int16_t k : {0, 2}) {
    EXPECT_FALSE(PC_FIND_BOND(id, k));
    EXPECT_EQ(code(), ERR_NULL_PTR);
    EXPECT_EQ(first_trace(), "PC_FIND_BOND> BONDID = " + std::to_string(k));
  }
}

TEST_F(MolStore, RetrieveBondInEitherOrderAndAfterDeletion) {
  std::int16_t id = mol_with_atoms(5);
  PC_APPEND_BOND(id, BT_SINGLE, 1, 3);
  PC_APPEND_BOND(id, BT_SINGLE, 5, 2);
  EXPECT_EQ(PC_RETRIEVE_BOND(id, 2, 5), 2);
  EXPECT_EQ(PC_RETRIEVE_BOND(id, 5, 2), 2);
  ASSERT_EQ(PC_DELETE_BOND_REC(PC_MOL_FIND_HDR(id), PC_FIND_BOND(id, 2)), 1);
  EXPECT_EQ(PC_RETRIEVE_BOND(id, 2, 5), 0);
  EXPECT_EQ(first_trace(), "PC_RETRIEVE_BOND> ERR = 900");
  EXPECT_EQ(PC_RETRIEVE_BOND(id, 0, 5), 0);
  EXPECT_EQ(first_trace(), "PC_RETRIEVE_BOND> ERR = 3");
}

TEST_F(MolStore, ConnectedAtomsAreSortedWithTheirBondTypes) {
  std::int16_t id = mol_with_atoms(12);
  PC_APPEND_BOND(id, BT_DOUBLE, 1, 9);
  PC_APPEND_BOND(id, BT_SINGLE, 2, 1);
  PC_APPEND_BOND(id, BT_AROMATIC, 1, 7);
  std::int16_t nb[10], bt[10], n = 0;
  ASSERT_EQ(find_connected_atoms(id, 1, nb, &n, bt), 1);
  ASSERT_EQ(n, 3);
  EXPECT_THAT(std::vector<int>(nb, nb + 3), ElementsAre(2, 7, 9));
  EXPECT_THAT(std::vector<int>(bt, bt + 3), ElementsAre(BT_SINGLE, BT_AROMATIC, BT_DOUBLE));
  EXPECT_EQ(nb[3], 0);
  // Eleven bonds to one atom are more than the routine holds.
  for (int k = 2; k <= 12; ++k)
    PC_APPEND_BOND(id, BT_SINGLE, 3, static_cast<std::int16_t>(k == 3 ? 1 : k));
  EXPECT_EQ(find_connected_atoms(id, 3, nb, &n, bt), 0);
  EXPECT_EQ(first_trace(), "find_connected_atoms > ERR = (1)");
}

TEST_F(MolStore, DependentsAcrossAChainBondAndARingBond) {
  // 1-2-3-4 chain with 5 on 3; 6-7-8 ring closed back to 6.
  std::int16_t id = mol_with_atoms(8);
  for (auto [a, b] :
       std::vector<std::pair<int, int>>{{1, 2}, {2, 3}, {3, 4}, {3, 5}, {6, 7}, {7, 8}, {8, 6}})
    PC_APPEND_BOND(id, BT_SINGLE, static_cast<std::int16_t>(a), static_cast<std::int16_t>(b));
  auto members = [&](FarPtr<std::uint8_t> set) {
    std::vector<int> in;
    for (int k = 1; k <= 8; ++k)
      if (UTL_BIT_TEST(set.bytes(2), static_cast<std::int16_t>(k - 1))) in.push_back(k);
    HOST_FREE(set.as<void>());
    return in;
  };
  std::size_t live = core->memory().live_blocks();
  EXPECT_THAT(members(find_dependents(id, 2, 3)), ElementsAre(3, 4, 5));
  EXPECT_THAT(members(find_dependents(id, 3, 2)), ElementsAre(1, 2));
  EXPECT_THAT(members(find_dependents(id, 6, 7)), ElementsAre(6, 7, 8));  // a ring: all of it
  EXPECT_EQ(core->memory().live_blocks(), live);  // the working set was freed each time
}

// A molecule of several parts, its bonds appended out of order so that no atom's
// neighbours come sorted, and more than one bond block of them:
//   A: two fused six-rings 1-2-3-4-5-6 and 5-7-8-9-10-6, a chain 11-12 on atom 1;
//   B: the chain 13-14-15, a three-ring 15-16-17, atom 18 on 17;
//   C: atom 19 alone;
//   D: atoms 21 and 22 bonded twice (double, then single), 20 alone;
//   E: a ring of atoms 23 to 60.
class MolStoreParts : public MolStore {
 protected:
  static constexpr int kAtoms = 60;
  void SetUp() override {
    MolStore::SetUp();
    id = mol_with_atoms(kAtoms);
    const BOND_REC bonds[] = {
        {6, 1, BT_AROMATIC},  {11, 1, BT_DOUBLE},  {2, 1, BT_AROMATIC}, {2, 3, BT_AROMATIC},
        {10, 6, BT_AROMATIC}, {4, 3, BT_AROMATIC}, {5, 4, BT_AROMATIC}, {5, 6, BT_AROMATIC},
        {7, 5, BT_AROMATIC},  {7, 8, BT_AROMATIC}, {9, 8, BT_AROMATIC}, {9, 10, BT_AROMATIC},
        {11, 12, BT_SINGLE},  {15, 14, BT_SINGLE}, {13, 14, BT_SINGLE}, {17, 15, BT_SINGLE},
        {16, 15, BT_SINGLE},  {16, 17, BT_SINGLE}, {18, 17, BT_TRIPLE}, {21, 22, BT_DOUBLE},
        {22, 21, BT_SINGLE},
    };
    for (const BOND_REC& b : bonds) ASSERT_NE(PC_APPEND_BOND(id, b.btype, b.atom1, b.atom2), 0);
    for (int k = 23; k <= kAtoms; ++k)
      ASSERT_NE(PC_APPEND_BOND(id, BT_SINGLE, static_cast<std::int16_t>(k),
                               static_cast<std::int16_t>(k == kAtoms ? 23 : k + 1)),
                0);
    ASSERT_GT(PC_MOL_FIND_HDR(id)->nbonds, kBondsPerBlock);
  }
  // The atoms of a set find_dependents gave, which is freed.
  std::vector<int> members(FarPtr<std::uint8_t> set) {
    std::vector<int> in;
    if (!set) return in;
    for (int k = 1; k <= kAtoms; ++k)
      if (UTL_BIT_TEST(set.bytes(kAtoms / 8 + 1), static_cast<std::int16_t>(k - 1)))
        in.push_back(k);
    HOST_FREE(set.as<void>());
    return in;
  }
  static std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int k = from; k <= to; ++k) v.push_back(k);
    return v;
  }
  std::int16_t id = 0;
};

TEST_F(MolStoreParts, ConnectedAtomsComeSortedWithTheTypesOfTheirBonds) {
  const struct {
    std::int16_t atom;
    std::vector<int> neighbours, btypes;
  } cases[] = {
      {1, {2, 6, 11}, {BT_AROMATIC, BT_AROMATIC, BT_DOUBLE}},
      {5, {4, 6, 7}, {BT_AROMATIC, BT_AROMATIC, BT_AROMATIC}},
      {15, {14, 16, 17}, {BT_SINGLE, BT_SINGLE, BT_SINGLE}},
      {17, {15, 16, 18}, {BT_SINGLE, BT_SINGLE, BT_TRIPLE}},
      {12, {11}, {BT_SINGLE}},
      {19, {}, {}},
      // Two bonds to one atom: the later bond's type in the first place, 0 in the second.
      {21, {22, 22}, {BT_SINGLE, 0}},
      {23, {24, 60}, {BT_SINGLE, BT_SINGLE}},
      {60, {23, 59}, {BT_SINGLE, BT_SINGLE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("atom " + std::to_string(c.atom));
    std::int16_t nb[10], bt[10], n = -1;
    ASSERT_EQ(find_connected_atoms(id, c.atom, nb, &n, bt), 1);
    ASSERT_EQ(n, static_cast<std::int16_t>(c.neighbours.size()));
    EXPECT_EQ(std::vector<int>(nb, nb + 10), [&] {
      std::vector<int> v = c.neighbours;
      v.resize(10, 0);
      return v;
    }());
    EXPECT_EQ(std::vector<int>(bt, bt + 10), [&] {
      std::vector<int> v = c.btypes;
      v.resize(10, 0);
      return v;
    }());
  }
}

TEST_F(MolStoreParts, TheSideOfABondStaysInsideItsPart) {
  std::vector<int> part_a = range(1, 12), part_b = range(13, 18), ring_e = range(23, kAtoms);
  const struct {
    std::int16_t a, b;
    std::vector<int> side;
  } cases[] = {
      {1, 11, {11, 12}},       {11, 1, range(1, 10)},
      {5, 6, part_a},  // a bond of the fused rings: the whole part
      {1, 2, part_a},          {14, 15, {15, 16, 17, 18}},
      {15, 14, {13, 14}},      {17, 18, {18}},
      {18, 17, range(13, 17)}, {16, 17, part_b},
      {30, 31, ring_e},        {2, 19, {19}},   // no bond between them: the atom alone
      {19, 19, {19}},          {21, 22, {22}},  // both bonds to 21 are the one crossed
      {40, 40, ring_e},
  };
  const std::size_t live = core->memory().live_blocks();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "-" + std::to_string(c.b));
    EXPECT_EQ(members(find_dependents(id, c.a, c.b)), c.side);
    EXPECT_FALSE(UTL_ERROR_PENDING());
  }
  EXPECT_EQ(core->memory().live_blocks(), live);  // the working sets were freed
}

TEST_F(MolStoreParts, AnAtomOfElevenBondsOnTheSideFailsTheWalkAndOffItDoesNot) {
  // Atom 19 takes eleven bonds, to the atoms of ring E.
  for (std::int16_t k = 30; k <= 40; ++k) ASSERT_NE(PC_APPEND_BOND(id, BT_SINGLE, 19, k), 0);
  const std::size_t live = core->memory().live_blocks();
  EXPECT_FALSE(find_dependents(id, 30, 31));
  Error e = current_error();
  EXPECT_EQ(e.code, ERR_NULL_PTR);
  EXPECT_THAT(e.trace, ElementsAre("find_connected_atoms > ERR = (1)", "find_dependents"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(core->memory().live_blocks(), live);
  EXPECT_EQ(members(find_dependents(id, 14, 15)), std::vector<int>({15, 16, 17, 18}));
  EXPECT_FALSE(UTL_ERROR_PENDING());
}

TEST_F(MolStoreParts, ACountPastTheBondChainFailsBothWalksAtTheFirstMissingBond) {
  FarPtr<MOL_HDR> h = PC_MOL_FIND_HDR(id);
  const std::int16_t nbonds = h->nbonds;
  ASSERT_LT(nbonds, 2 * kBondsPerBlock);
  h->nbonds = 2 * kBondsPerBlock + 5;  // damaged: the chain has two blocks
  const std::string missing = "PC_FIND_BOND> BONDID = " + std::to_string(2 * kBondsPerBlock + 1);
  std::int16_t nb[10], bt[10], n = 0;
  EXPECT_EQ(find_connected_atoms(id, 1, nb, &n, bt), 0);
  EXPECT_THAT(current_error().trace, ElementsAre(missing, "find_connected_atoms"));
  UTL_ERROR_CLEAR();
  const std::size_t live = core->memory().live_blocks();
  EXPECT_FALSE(find_dependents(id, 1, 11));
  EXPECT_THAT(current_error().trace,
              ElementsAre(missing, "find_connected_atoms", "find_dependents"));
  UTL_ERROR_CLEAR();
  EXPECT_EQ(core->memory().live_blocks(), live);
  h->nbonds = nbonds;
}

// Sides of every bond, both ways, of a larger molecule of random trees with ring
// closures in three parts, against a search of the test's own bond list.
TEST_F(MolStore, SidesOfEveryBondOfALargerMoleculeAreThoseOfItsBondList) {
  constexpr int n = 400;
  const std::int16_t id = mol_with_atoms(n);
  std::vector<std::pair<int, int>> bonds;
  std::vector<int> degree(n + 1, 0);
  unsigned long long s = 42;
  auto next = [&s](int m) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((s >> 33) % static_cast<unsigned long long>(m));
  };
  auto add = [&](int a, int b) {
    bonds.push_back({a, b});
    ++degree[a];
    ++degree[b];
    ASSERT_NE(
        PC_APPEND_BOND(id, BT_SINGLE, static_cast<std::int16_t>(a), static_cast<std::int16_t>(b)),
        0);
  };
  // Parts of atoms 1-150, 151-300, 301-400; each atom after a part's first bonded to an
  // earlier atom of its part, and one in ten closing a ring as well.
  for (int k = 1; k <= n; ++k) {
    const int part_first = k <= 150 ? 1 : k <= 300 ? 151 : 301;
    if (k == part_first) continue;
    int to = part_first + next(k - part_first);
    while (degree[to] >= 4) to = part_first + next(k - part_first);
    add(k, to);
    if (next(10) == 0 && k - part_first > 3) {
      const int ring = part_first + next(k - part_first - 1);
      if (degree[ring] < 4 && ring != to) add(ring, k);
    }
  }
  ASSERT_GT(bonds.size(), 10u * kBondsPerBlock);
  std::vector<std::vector<int>> bonded(n + 1);
  for (auto [p, q] : bonds) {
    bonded[p].push_back(q);
    bonded[q].push_back(p);
  }
  auto side_of = [&](int a, int b) {
    std::vector<bool> seen(n + 1, false);
    std::vector<int> stack = {b};
    seen[b] = true;
    while (!stack.empty()) {
      const int x = stack.back();
      stack.pop_back();
      for (int y : bonded[x]) {
        if (x == b && y == a) continue;  // the bond crossed
        if (!seen[y]) {
          seen[y] = true;
          stack.push_back(y);
        }
      }
    }
    std::vector<int> in;
    for (int k = 1; k <= n; ++k)
      if (seen[k]) in.push_back(k);
    return in;
  };
  auto members = [&](FarPtr<std::uint8_t> set) {
    std::vector<int> in;
    for (int k = 1; k <= n; ++k)
      if (UTL_BIT_TEST(set.bytes(n / 8 + 1), static_cast<std::int16_t>(k - 1))) in.push_back(k);
    HOST_FREE(set.as<void>());
    return in;
  };
  int rings = 0;
  for (auto [p, q] : bonds)
    for (auto [a, b] : {std::pair{p, q}, std::pair{q, p}}) {
      SCOPED_TRACE(std::to_string(a) + "-" + std::to_string(b));
      FarPtr<std::uint8_t> set =
          find_dependents(id, static_cast<std::int16_t>(a), static_cast<std::int16_t>(b));
      ASSERT_TRUE(set);
      const std::vector<int> side = members(set);
      EXPECT_EQ(side, side_of(a, b));
      rings += std::binary_search(side.begin(), side.end(), a);
    }
  EXPECT_GT(rings, 0);  // some bonds are ring bonds, whose side is the whole part
}

TEST_F(MolStore, LookupFailuresCarryTheirCheckpoint) {
  EXPECT_FALSE(PC_MOL_FIND_HDR(5));
  EXPECT_EQ(code(), ERR_NO_MOLTABLE);
  EXPECT_EQ(first_trace(), "PC_FIND_MOLPTR> NMOLS = 0   K = 2");
  EXPECT_FALSE(PC_FIND_FIRST_HDR());
  EXPECT_EQ(first_trace(), "PC_FIND_FIRST_HDR> 2");
  std::int16_t a = PC_MOL_CREATE();
  PC_MOL_CREATE();
  EXPECT_FALSE(PC_FIND_MOLPTR(0));
  EXPECT_EQ(first_trace(), "PC_FIND_MOLPTR> NMOLS = 0   K = 1");
  EXPECT_FALSE(PC_FIND_MOLPTR(static_cast<std::int16_t>(a + 100)));
  EXPECT_EQ(first_trace(), "PC_FIND_MOLPTR> NMOLS = 2   K = 4");
  EXPECT_FALSE(get_mol_from_seg(77));
  EXPECT_EQ(code(), ERR_NULL_PTR);
  EXPECT_EQ(first_trace(), "get_mol_from_seg");
  PC_MOL_FIND_HDR(a)->seg = 77;
  EXPECT_EQ(get_mol_from_seg(77), PC_MOL_FIND_HDR(a));
  // A caller that passes a lookup failure up adds its own name to the chain.
  EXPECT_EQ(PC_MOL_DELETE(999), 0);
  EXPECT_EQ(utl_error_level_view(0).n_trace, 3);
  EXPECT_STREQ(utl_error_trace_name(1), "PC_MOL_FIND_HDR");
  EXPECT_STREQ(utl_error_trace_name(2), "PC_MOL_DELETE");
}

TEST_F(MolStore, AppendedAtomTakesTheMoleculeColourOverItsType) {
  std::int16_t id = PC_MOL_CREATE();
  VEC3 o{0, 0, 0};
  PC_APPEND_ATOM(id, 2, &o);
  EXPECT_EQ(PC_FIND_ATOM(id, 1)->color, 15);  // the colour of type 2
  PC_MOL_FIND_HDR(id)->color = 0x0305;        // only the low byte is a colour
  VEC3 p{0, 0, 0};
  PC_APPEND_ATOM(id, 1, &p);
  EXPECT_EQ(PC_FIND_ATOM(id, 2)->color, 5);
}

TEST_F(MolStore, AMoleculeOf32767BondsIsSearchedToItsEndAndHoldsNoMore) {
  std::int16_t id = mol_with_atoms(3);
  FarPtr<MOL_HDR> h = PC_MOL_FIND_HDR(id);
  // The chain built directly: appending one by one scans the chain each time.
  FarPtr<BOND_BLOCK> block = h->bonds;
  for (int k = 0; k < 32767; ++k) {
    if (k > 0 && k % kBondsPerBlock == 0) {
      FarPtr<BOND_BLOCK> next = HOST_ALLOC_ZERO(sizeof(BOND_BLOCK), 1).as<BOND_BLOCK>();
      ASSERT_TRUE(next);
      block->next = next;
      block = next;
    }
    block->bond[k % kBondsPerBlock] = BOND_REC{1, 2, BT_SINGLE};
  }
  h->nbonds = 32767;
  EXPECT_EQ(PC_RETRIEVE_BOND(id, 1, 3), 0);  // searched to the end, no wrap of the count
  EXPECT_EQ(first_trace(), "PC_RETRIEVE_BOND> ERR = 900");
  std::int16_t nb[10], bt[10], n = 0;
  EXPECT_EQ(find_connected_atoms(id, 3, nb, &n, bt), 1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(PC_APPEND_BOND(id, BT_SINGLE, 1, 3), 0);  // ids are 16-bit: no bond 32768
  EXPECT_EQ(code(), ERR_NO_MEMORY);
  EXPECT_EQ(first_trace(), "PC_APPEND_BOND");
  EXPECT_EQ(h->nbonds, 32767);
}

TEST_F(MolStore, DeletingFromAHeaderWhoseCountRunsPastItsChainWritesNothingOutside) {
  std::int16_t id = mol_with_atoms(3);
  FarPtr<MOL_HDR> h = PC_MOL_FIND_HDR(id);
  h->natoms = 40;  // damaged: one block holds 30
  EXPECT_EQ(PC_DELETE_ATOM_REC(h, PC_FIND_ATOM(id, 1)), 1);
  EXPECT_EQ(PC_DELETE_ATOM_REC(FarPtr<MOL_HDR>(), PC_FIND_ATOM(id, 1)), 0);
}

// Table damage a module can leave: a loop, links past the end of host memory. Every
// lookup ends, and new molecules are made, found and deleted as before.
TEST_F(MolStore, ADamagedTableChainEndsAndMoleculesAreStillMadeAndFound) {
  struct Case {
    const char* what;
    void (*damage)(MOL_TABLE&, std::uint32_t self, std::uint32_t arena_size);
  };
  const Case cases[] = {
      {"next leads back to the block",
       [](MOL_TABLE& t, std::uint32_t self, std::uint32_t) { t.next = FarPtr<MOL_TABLE>(self); }},
      {"next lies past the arena",
       [](MOL_TABLE& t, std::uint32_t, std::uint32_t size) {
         t.next = FarPtr<MOL_TABLE>(size - 8);
       }},
      {"an entry lies past the arena",
       [](MOL_TABLE& t, std::uint32_t, std::uint32_t size) {
         t.entry[5] = FarPtr<MOL_HDR>(size + 64);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int16_t first = mol_with_atoms(2);
    ASSERT_NE(first, 0);
    c.damage(*comm().mol_table.get(), comm().mol_table.addr, core->memory().size());
    std::vector<std::int16_t> ids{first};
    for (int k = 0; k < 12; ++k) ids.push_back(mol_with_atoms(3));
    for (std::int16_t id : ids) {
      ASSERT_NE(id, 0);
      ASSERT_TRUE(PC_MOL_FIND_HDR(id)) << id;
    }
    EXPECT_EQ(PC_FIND_ATOM(ids.back(), 3)->x, 3.0f);
    for (std::int16_t id : ids) EXPECT_EQ(PC_MOL_DELETE(id), 1) << id;
    UTL_ERROR_CLEAR();
    // What is left is the host's to mend when the run ends.
    link.reset();
    link = std::make_unique<molwb::InProcessHost>(*core);
    ASSERT_EQ(PC_GET_COMM_PTR(nullptr), 1);
    EXPECT_EQ(comm().nmols, 0);
  }
}

// A cut between writing a record and raising the count leaves the record written:
// the next append takes that record, so ids and records stay one to one.
TEST_F(MolStore, ARecordWrittenBeforeACutIsTakenByTheNextAppend) {
  std::int16_t id = mol_with_atoms(2);
  PC_APPEND_BOND(id, 1, 1, 2);
  *PC_FIND_ATOM(id, 3) = ATOM_REC{9.0f, 9.0f, 9.0f, 2, 0, 0};
  VEC3 p{3.0f, 0.0f, 0.0f};
  EXPECT_EQ(PC_APPEND_ATOM(id, 1, &p), 3);
  EXPECT_EQ(PC_FIND_ATOM(id, 3)->x, 3.0f);
  EXPECT_EQ(PC_FIND_ATOM(id, 3)->atype, 1);
  BOND_REC* next_bond = chain_record(chain_seek(PC_MOL_FIND_HDR(id)->bonds, 1)).get();
  *next_bond = BOND_REC{7, 1, 1};
  EXPECT_EQ(PC_APPEND_BOND(id, 1, 2, 3), 2);
  EXPECT_EQ(PC_FIND_BOND(id, 2)->atom1, 2);
  EXPECT_EQ(PC_RETRIEVE_BOND(id, 3, 2), 2);
}

// A molecule table entry linked before its header was whole (a module killed inside
// PC_MOL_CREATE), with the count left behind: the host mends the table when the run
// ends, and LOADs and deletes work as before.
TEST_F(MolStore, TheHostMendsATableACutRunLeftHalfChanged) {
  std::int16_t kept = mol_with_atoms(4);
  ASSERT_NE(kept, 0);
  std::uint32_t half = core->memory().alloc_zero(sizeof(MOL_HDR), 1);
  comm().mol_table->entry[1] = FarPtr<MOL_HDR>(half);
  std::int16_t overcounted = mol_with_atoms(2);
  comm().nmols = 1;  // raised for neither: the cut came before the count
  link.reset();
  link = std::make_unique<molwb::InProcessHost>(*core);
  ASSERT_EQ(PC_GET_COMM_PTR(nullptr), 1);
  EXPECT_EQ(comm().nmols, 2);
  EXPECT_TRUE(comm().mol_table->entry[1].null());
  EXPECT_EQ(PC_FIND_ATOM(kept, 4)->x, 4.0f);
  EXPECT_EQ(PC_FIND_ATOM(overcounted, 2)->x, 2.0f);
  std::int16_t again = mol_with_atoms(1);
  ASSERT_NE(again, 0);
  for (std::int16_t id : {kept, overcounted, again}) EXPECT_EQ(PC_MOL_DELETE(id), 1);
  EXPECT_EQ(comm().nmols, 0);
  EXPECT_TRUE(comm().mol_table.null());
}

// Molecule ids are display segment numbers of 16 bits: those of deleted molecules are
// handed out again, so a long session of loads and deletes never runs out.
TEST_F(MolStore, IdsOfDeletedMoleculesAreHandedOutAgain) {
  std::int16_t kept = mol_with_atoms(1);
  for (int k = 0; k < 33000; ++k) {
    std::int16_t id = PC_MOL_CREATE();
    ASSERT_GT(id, 0) << "molecule " << k;
    ASSERT_NE(id, kept);
    ASSERT_EQ(PC_MOL_DELETE(id), 1);
  }
  // And across runs, as a LOAD each.
  for (int k = 0; k < 3; ++k) {
    link.reset();
    link = std::make_unique<molwb::InProcessHost>(*core);
    ASSERT_EQ(PC_GET_COMM_PTR(nullptr), 1);
    std::int16_t id = mol_with_atoms(1);
    ASSERT_GT(id, 0);
    EXPECT_NE(id, kept);
  }
  EXPECT_EQ(PC_FIND_ATOM(kept, 1)->x, 1.0f);
}

class MolStoreSmallMemory : public MolStore {
 protected:
  MolStoreSmallMemory() { memory_bytes = 256u << 10; }
  // Uses up host memory until at most `leave` bytes are free.
  void fill_leaving(std::uint32_t leave) {
    auto& mem = core->memory();
    for (std::uint32_t size = 1u << 16; size >= 16; size /= 2)
      while (mem.bytes_free() >= leave + size && mem.alloc(size)) {
      }
  }
};

TEST_F(MolStoreSmallMemory, CreateWithoutRoomForTheAtomBlockUndoesItself) {
  std::int16_t first = PC_MOL_CREATE();  // the table block exists from here on
  ASSERT_NE(first, 0);
  fill_leaving(48);  // room for the header, not for the atom block
  std::size_t live = core->memory().live_blocks();
  EXPECT_EQ(PC_MOL_CREATE(), 0);
  EXPECT_EQ(code(), ERR_NO_MEMORY);
  EXPECT_EQ(first_trace(), "PC_MOL_CREATE");
  EXPECT_EQ(comm().nmols, 1);
  EXPECT_EQ(comm().cur_mol, first);
  EXPECT_EQ(core->memory().live_blocks(), live);  // the header was given back
  int non_null = 0;
  for (auto& e : comm().mol_table->entry) non_null += e ? 1 : 0;
  EXPECT_EQ(non_null, 1);
  EXPECT_EQ(PC_FIND_FIRST_HDR()->id, first);
}

TEST_F(MolStoreSmallMemory, AppendWithoutRoomForANewBlockFails) {
  std::int16_t id = mol_with_atoms(30);
  fill_leaving(0);
  VEC3 p{0, 0, 0};
  EXPECT_EQ(PC_APPEND_ATOM(id, 1, &p), 0);
  EXPECT_EQ(first_trace(), "PC_APPEND_ATOM");
  EXPECT_EQ(PC_MOL_FIND_HDR(id)->natoms, 30);
}

}  // namespace

// Lookups and appends go through what this process remembers of each chain's blocks;
// whatever changed the chain since, a lookup reads the chain as it is now.
class MolStoreChains : public MolStore {
 protected:
  std::int16_t mol_at(int n, float x0) {
    std::int16_t id = PC_MOL_CREATE();
    for (int i = 1; i <= n; ++i) append_at(id, x0 + static_cast<float>(i));
    return id;
  }
  std::int16_t append_at(std::int16_t id, float x) {
    VEC3 p{x, 0.0f, 0.0f};
    return PC_APPEND_ATOM(id, 1, &p);
  }
  // Atom k's x, or -1 where the lookup fails (its error cleared).
  float x_of(std::int16_t id, int k) {
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(id, static_cast<std::int16_t>(k));
    if (!a) UTL_ERROR_CLEAR();
    return a ? a->x : -1.0f;
  }
};

TEST_F(MolStoreChains, AMoleculeDeletedAndItsIdGivenAgainIsReadFromItsOwnChain) {
  const std::int16_t old_id = mol_at(95, 0.0f);
  ASSERT_EQ(x_of(old_id, 95), 95.0f);
  ASSERT_EQ(x_of(old_id, 40), 40.0f);
  ASSERT_EQ(PC_MOL_DELETE(old_id), 1);
  // Ids are handed out in turn: the old one comes back after the others.
  std::int16_t id = PC_MOL_CREATE();
  for (int k = 0; k < 33000 && id != old_id; ++k) {
    ASSERT_EQ(PC_MOL_DELETE(id), 1);
    id = PC_MOL_CREATE();
  }
  ASSERT_EQ(id, old_id);
  for (int i = 1; i <= 40; ++i) append_at(id, 100.0f + static_cast<float>(i));
  EXPECT_EQ(x_of(id, 40), 140.0f);
  EXPECT_EQ(x_of(id, 31), 131.0f);
  EXPECT_EQ(x_of(id, 61), -1.0f);  // past the two blocks it has
  EXPECT_EQ(x_of(id, 95), -1.0f);
  EXPECT_EQ(append_at(id, 141.0f), 41);
  EXPECT_EQ(x_of(id, 41), 141.0f);
  EXPECT_EQ(atom_blocks(id), 2);
}

TEST_F(MolStoreChains, DeletedAtomsTakeTheirBlockAwayFromTheLookups) {
  const std::int16_t id = mol_at(61, 0.0f);
  ASSERT_EQ(x_of(id, 61), 61.0f);
  FarPtr<MOL_HDR> h = PC_MOL_FIND_HDR(id);
  ASSERT_EQ(PC_DELETE_ATOM_REC(h, PC_FIND_ATOM(id, 1)), 1);
  EXPECT_EQ(atom_blocks(id), 2);
  EXPECT_EQ(x_of(id, 60), 61.0f);
  EXPECT_EQ(x_of(id, 61), -1.0f);  // its block went back to host memory
  EXPECT_EQ(append_at(id, 62.0f), 61);
  EXPECT_EQ(x_of(id, 61), 62.0f);
  EXPECT_EQ(atom_blocks(id), 3);
}

// A block one molecule gave back, taken by another: each reads and grows its own.
TEST_F(MolStoreChains, ABlockFreedByOneMoleculeAndTakenByAnotherBelongsToTheOther) {
  const std::int16_t a = mol_at(61, 0.0f);
  const std::int16_t b = mol_at(30, 1000.0f);
  ASSERT_EQ(x_of(a, 61), 61.0f);
  ASSERT_EQ(x_of(b, 30), 1030.0f);
  FarPtr<MOL_HDR> ha = PC_MOL_FIND_HDR(a);
  const std::uint32_t freed = ha->atoms->next->next.addr;
  ASSERT_EQ(PC_DELETE_ATOM_REC(ha, PC_FIND_ATOM(a, 61)), 1);
  ASSERT_EQ(append_at(b, 1031.0f), 31);
  ASSERT_EQ(PC_MOL_FIND_HDR(b)->atoms->next.addr, freed);  // the same block, now b's
  EXPECT_EQ(x_of(a, 61), -1.0f);
  EXPECT_EQ(x_of(b, 31), 1031.0f);
  EXPECT_EQ(append_at(a, 70.0f), 61);
  EXPECT_EQ(x_of(a, 61), 70.0f);
  EXPECT_EQ(x_of(b, 31), 1031.0f);
  EXPECT_NE(PC_MOL_FIND_HDR(a)->atoms->next->next.addr, freed);
  for (int k = 1; k <= 31; ++k) EXPECT_EQ(x_of(b, k), 1000.0f + static_cast<float>(k)) << k;
}

// Chains changed in place by someone else, with no request in between: a header led
// to another chain, a link cut or moved. Lookups and appends follow the chain as it is.
TEST_F(MolStoreChains, AChainChangedInPlaceIsReadAsItIsNow) {
  const std::int16_t a = mol_at(95, 0.0f);
  const std::int16_t b = mol_at(35, 500.0f);
  ASSERT_EQ(x_of(a, 95), 95.0f);
  ASSERT_EQ(x_of(b, 35), 535.0f);
  FarPtr<MOL_HDR> ha = PC_MOL_FIND_HDR(a), hb = PC_MOL_FIND_HDR(b);
  // The headers trade chains.
  std::swap(ha->atoms, hb->atoms);
  EXPECT_EQ(x_of(a, 35), 535.0f);
  EXPECT_EQ(x_of(a, 61), -1.0f);
  EXPECT_EQ(x_of(b, 95), 95.0f);
  std::swap(ha->atoms, hb->atoms);
  // The link from a's second block cut: a ends after two blocks.
  ASSERT_EQ(x_of(a, 80), 80.0f);
  FarPtr<ATOM_BLOCK> second = ha->atoms->next, third = second->next;
  second->next = {};
  EXPECT_EQ(x_of(a, 61), -1.0f);
  EXPECT_EQ(x_of(a, 60), 60.0f);
  // Linked again to b's second block: a's third block is that one.
  second->next = hb->atoms->next;
  EXPECT_EQ(x_of(a, 61), 531.0f);
  second->next = third;
  EXPECT_EQ(x_of(a, 95), 95.0f);
  EXPECT_EQ(append_at(a, 96.0f), 96);
  EXPECT_EQ(x_of(a, 96), 96.0f);
  EXPECT_EQ(x_of(b, 35), 535.0f);
}
