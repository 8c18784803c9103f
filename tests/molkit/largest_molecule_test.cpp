// The build module's routines on the largest molecule the 16-bit ids allow, 32767 atoms
// and 32767 bonds, and on tables of 32767 entries, against the real host core: every
// walk over atoms, bonds or types reaches the last one and ends (a 16-bit counter
// never gets past 32767, and wraps to negative ids instead).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/display.h"
#include "lib/display_records.h"
#include "lib/geomtable.h"
#include "lib/host_requests.h"
#include "lib/types.h"
#include "molkit/molkit.h"
#include "support/host_fixture.h"
#include "support/molkit_fixture.h"

namespace molwb::testing {
namespace {

constexpr int kMost = 32767;
constexpr int kRow = 60;

struct P {
  double x, y, z;
};

P at(std::int16_t mol, int k) {
  const ATOM_REC a = *PC_FIND_ATOM(mol, static_cast<std::int16_t>(k));
  return {a.x, a.y, a.z};
}
P minus(P a, P b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double dot(P a, P b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
P cross(P a, P b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dist(P a, P b) {
  return std::sqrt(dot(minus(a, b), minus(a, b)));
}
double angle(P a, P b, P c) {
  const P u = minus(a, b), v = minus(c, b);
  return std::acos(dot(u, v) / std::sqrt(dot(u, u) * dot(v, v))) * 180.0 / M_PI;
}
double torsion(P a, P b, P c, P d) {
  const P b1 = minus(b, a), b2 = minus(c, b), b3 = minus(d, c);
  const P n1 = cross(b1, b2), n2 = cross(b2, b3);
  const double l = std::sqrt(dot(b2, b2));
  return std::atan2(l * dot(b1, n2), dot(n1, n2)) * 180.0 / M_PI;
}

class Largest : public MolkitFixture {
 protected:
  Largest() { memory_bytes = 24u << 20; }

  // 32767 atoms and 32767 bonds: a ring of four atoms with a bond across it (atoms 1
  // to 4) and a zig-zag chain of C3 atoms 5 to 32767 (C-C 1.48) that snakes in rows of
  // 60. The chain's bonds come first, bond 32767 is the ring's 1-3. The blocks are
  // linked directly: appending one by one walks the chain each time.
  std::int16_t make_largest() {
    const std::int16_t id = PC_MOL_CREATE();
    FarPtr<MOL_HDR> h = PC_MOL_FIND_HDR(id);
    const std::int16_t c3 = PC_ATYPE_ID("C3");
    const auto color = static_cast<std::uint8_t>(find_atype(c3)->color);
    FarPtr<ATOM_BLOCK> ablock;
    for (int k = 0; k < kMost; ++k) {
      if (k % kAtomsPerBlock == 0) {
        FarPtr<ATOM_BLOCK> next = HOST_ALLOC_ZERO(sizeof(ATOM_BLOCK), 1).as<ATOM_BLOCK>();
        EXPECT_TRUE(next);
        if (ablock)
          ablock->next = next;
        else
          h->atoms = next;
        ablock = next;
      }
      double x = 1.5 * (k == 1 || k == 2), y = -10.0 - 1.5 * (k == 2 || k == 3), z = 0.0;
      if (k >= 4) {
        const int row = k / kRow, col = k % kRow;
        x = 1.25 * (row % 2 == 0 ? col : kRow - 1 - col);
        y = 1.6 * row;
        z = 0.8 * (k % 2);
      }
      ablock->atom[k % kAtomsPerBlock] = ATOM_REC{
          static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), c3, color, 0};
    }
    const BOND_REC ring[5] = {{1, 2, BT_SINGLE},
                              {2, 3, BT_SINGLE},
                              {3, 4, BT_SINGLE},
                              {4, 1, BT_SINGLE},
                              {1, 3, BT_SINGLE}};
    FarPtr<BOND_BLOCK> bblock;
    for (int k = 0; k < kMost; ++k) {
      if (k % kBondsPerBlock == 0) {
        FarPtr<BOND_BLOCK> next = HOST_ALLOC_ZERO(sizeof(BOND_BLOCK), 1).as<BOND_BLOCK>();
        EXPECT_TRUE(next);
        if (bblock)
          bblock->next = next;
        else
          h->bonds = next;
        bblock = next;
      }
      bblock->bond[k % kBondsPerBlock] = k < kMost - 5
                                             ? BOND_REC{static_cast<std::int16_t>(k + 5),
                                                        static_cast<std::int16_t>(k + 6), BT_SINGLE}
                                             : ring[k - (kMost - 5)];
    }
    h->natoms = kMost;
    h->nbonds = kMost;
    return id;
  }

  // Shown in window w, as the module finds its molecules.
  std::int16_t show(std::int16_t id, std::int16_t w) {
    const std::int16_t seg = PC_MOL_BLD_DSP(id, 1);
    EXPECT_NE(seg, 0);
    HOST_SEG_SHOW(w, seg);
    PC_MOL_FIND_HDR(id)->dsp_mode = w;
    return seg;
  }
};

TEST_F(Largest, TheBondQueriesReachTheLastBondAndEnd) {
  const std::int16_t id = make_largest();
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  EXPECT_EQ(molkit::bond_number(id, 32767, 32766), 32762);
  EXPECT_EQ(molkit::bond_number(id, 3, 1), 32767);
  EXPECT_EQ(molkit::bond_number(id, 1, 32767), 0);
  EXPECT_EQ(molkit::atom_first_bond(id, 32767).addr, PC_FIND_BOND(id, 32762).addr);
  EXPECT_EQ(molkit::atom_first_bond(id, 1).addr, PC_FIND_BOND(id, 32763).addr);
  EXPECT_EQ(molkit::atom_first_bond(id, 5).addr, PC_FIND_BOND(id, 1).addr);
  const struct {
    std::int16_t a, b, ring;
  } cases[] = {{1, 2, 1}, {3, 1, 1}, {4, 1, 1}, {32766, 32767, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(molkit::is_ring_bond(hdr, c.a, c.b), c.ring) << c.a << "-" << c.b;
  EXPECT_FALSE(UTL_ERROR_PENDING());
}

// Each coordinate set moves the last atom and nothing of the other side.
TEST_F(Largest, EachCoordinateIsSetOnTheLargestMolecule) {
  struct Case {
    const char* name;
    int atoms[4];
    int n;
    double value;
  };
  const Case cases[] = {
      {"the last bond's length", {32766, 32767}, 2, 2.0},
      {"the last angle", {32765, 32766, 32767}, 3, 100.0},
      {"the last torsion", {32764, 32765, 32766, 32767}, 4, 60.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int16_t id = make_largest();
    const P before = at(id, c.atoms[c.n - 2]), last_before = at(id, kMost);
    const auto a = [&](int i) { return static_cast<std::int16_t>(c.atoms[i]); };
    std::int16_t done = 0;
    if (c.n == 2) done = molkit::PC_GEOM_SET_DISTANCE(id, a(0), a(1), c.value);
    if (c.n == 3) done = molkit::PC_GEOM_SET_ANGLE(id, a(0), a(1), a(2), c.value);
    if (c.n == 4) done = molkit::PC_GEOM_SET_TORSION(id, a(0), a(1), a(2), a(3), c.value);
    ASSERT_EQ(done, 1);
    EXPECT_FALSE(UTL_ERROR_PENDING());
    const P p0 = at(id, c.atoms[0]), p1 = at(id, c.atoms[1]);
    double now = 0.0;
    if (c.n == 2) now = dist(p0, p1);
    if (c.n == 3) now = angle(p0, p1, at(id, c.atoms[2]));
    if (c.n == 4) now = torsion(p0, p1, at(id, c.atoms[2]), at(id, c.atoms[3]));
    EXPECT_NEAR(now, c.value, c.n == 2 ? 1e-4 : 1e-2);
    // The atom before the last stays; the last moved.
    const P after = at(id, c.atoms[c.n - 2]);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.z, before.z);
    EXPECT_GT(dist(at(id, kMost), last_before), 1e-3);
    PC_MOL_DELETE(id);
  }
}

// The twist handle on the largest molecule sits past its 32767 atoms' points, and the
// drag turns the atom beyond the bond.
TEST_F(Largest, TheTwistHandleTurnsTheLastAtom) {
  const std::int16_t id = make_largest();
  const std::int16_t seg = show(id, 1);
  molkit::main_mol = id;
  molkit::main_seg = seg;
  const auto tors = [&] {
    return torsion(at(id, 32764), at(id, 32765), at(id, 32766), at(id, 32767));
  };
  const double before = tors();
  const double last_bond = dist(at(id, kMost - 1), at(id, kMost));
  molkit::twist_setup(id, 32765, 32766);
  ASSERT_FALSE(UTL_ERROR_PENDING());
  ASSERT_EQ(molkit::twist_seg(), seg);
  EXPECT_EQ(molkit::twist_handle_point(), kMost);
  molkit::drag_sign = 1.0;
  molkit::dragging = true;
  molkit::twist_begin();
  for (int step = 0; step < 6; ++step) molkit::twist_step();
  ASSERT_EQ(molkit::twist_end(), 0);
  double turned = tors() - before;
  if (turned > 180.0) turned -= 360.0;
  if (turned < -180.0) turned += 360.0;
  EXPECT_NEAR(std::fabs(turned), 30.0, 0.05);
  EXPECT_NEAR(dist(at(id, kMost - 1), at(id, kMost)), last_bond, 1e-3);
  EXPECT_FALSE(UTL_ERROR_PENDING());
}

// The largest fragment becomes the main molecule whole: a pick in the main window with
// no main molecule copies it, its selected valence made unfilled again.
TEST_F(Largest, TheLargestFragmentIsCopiedWhole) {
  const std::int16_t id = make_largest();
  PC_FIND_ATOM(id, kMost)->atype = molkit::selected_type;
  molkit::frag_mol = id;
  const std::int16_t copy = molkit::fragment_copy();
  ASSERT_NE(copy, 0);
  FarPtr<MOL_HDR> h = PC_MOL_FIND_HDR(copy);
  EXPECT_EQ(h->natoms, kMost);
  EXPECT_EQ(h->nbonds, kMost);
  EXPECT_EQ(PC_FIND_ATOM(copy, kMost)->atype, molkit::valence_type);
  EXPECT_EQ(PC_FIND_ATOM(copy, kMost)->x, PC_FIND_ATOM(id, kMost)->x);
  const BOND_REC last = *PC_FIND_BOND(copy, kMost);
  EXPECT_EQ(last.atom1, 1);
  EXPECT_EQ(last.atom2, 3);
  EXPECT_EQ(PC_FIND_BOND(copy, kMost - 5)->atom2, kMost);
  EXPECT_FALSE(UTL_ERROR_PENDING());
}

// DEL_ATOM on the last atom of the largest fragment leaves an unfilled valence 1.0 A
// from its neighbour, and a pick on it selects it.
TEST_F(Largest, TheLastAtomOfTheLargestFragmentBecomesAValenceToSelect) {
  const std::int16_t id = make_largest();
  const std::int16_t seg = show(id, 2);
  molkit::frag_mol = id;
  molkit::frag_seg = seg;
  ASSERT_EQ(molkit::PC_REMOVE_ATOM(PC_MOL_FIND_HDR(id), kMost), 1);
  EXPECT_FALSE(UTL_ERROR_PENDING());
  EXPECT_EQ(PC_FIND_ATOM(id, kMost)->atype, molkit::valence_type);
  EXPECT_NEAR(dist(at(id, kMost - 1), at(id, kMost)), 1.0, 1e-4);
  EXPECT_EQ(molkit::frag_valence, 0);  // none was selected
  ASSERT_EQ(molkit::select_valence(molkit::frag_seg, kMost), 1);
  EXPECT_EQ(molkit::frag_valence, kMost);
  EXPECT_EQ(molkit::frag_anchor, kMost - 1);
  EXPECT_EQ(PC_FIND_ATOM(id, kMost)->atype, molkit::selected_type);
  EXPECT_FALSE(UTL_ERROR_PENDING());
}

// Atom type and geometry type tables of 32767 entries: lookups reach the last entry,
// and a name that is not there is answered as such.
class LargestTables : public HostFixture {
 protected:
  static std::string name_of(int k) {
    std::string s(4, 'A');
    for (int i = 3; i >= 0; --i, k /= 26)
      s[static_cast<std::size_t>(i)] = static_cast<char>('A' + k % 26);
    return s;
  }
  void SetUp() override {
    HostFixture::SetUp();
    FarPtr<ATYPE_REC> types =
        HOST_ALLOC_ZERO(static_cast<std::int16_t>(kMost), sizeof(ATYPE_REC)).as<ATYPE_REC>();
    FarPtr<GEOM_DESC> geoms =
        HOST_ALLOC_ZERO(static_cast<std::int16_t>(kMost), sizeof(GEOM_DESC)).as<GEOM_DESC>();
    ASSERT_TRUE(types);
    ASSERT_TRUE(geoms);
    for (int k = 1; k <= kMost; ++k) {
      ATYPE_REC* t = types.at(k - 1).get();
      const std::string n = name_of(k);
      std::memcpy(t->name, n.data(), 4);
      t->color = 7;
      t->gtype = static_cast<std::int16_t>(k);
      GEOM_DESC* g = geoms.at(k - 1).get();
      g->gid = static_cast<std::int16_t>(k);
      // Geometry names of three letters, the last one "ZZ" alone.
      const std::string gn = k == kMost ? "ZZ" : name_of(k).substr(1);
      std::memcpy(g->gname, gn.data(), gn.size());
    }
    g_comm->atom_types = types;
    g_comm->n_atom_types = kMost;
    g_comm->geom_types = geoms.as<void>();
    g_comm->n_geom_types = kMost;
    molkit::comm = g_comm;
  }
  void TearDown() override {
    molkit::comm = {};
    HostFixture::TearDown();
  }
};

TEST_F(LargestTables, LookupsReachTheLastEntryAndEnd) {
  EXPECT_EQ(PC_ATYPE_ID(name_of(kMost).c_str()), kMost);
  EXPECT_EQ(PC_ATYPE_ID("9999"), 0);
  EXPECT_EQ(UTL_ERROR_CODE(), ERR_BAD_ATYPE);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(PC_GTAB_ATYPE("ZZ"), kMost);
  EXPECT_EQ(PC_GTAB_ATYPE("99"), 0);
  EXPECT_EQ(UTL_ERROR_CODE(), ERR_INVALID_GTYPE);
  UTL_ERROR_CLEAR();
  std::int16_t ids[1024];
  EXPECT_EQ(molkit::listed_atom_types(ids, 1024), 1024);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1023], 1024);
  EXPECT_FALSE(UTL_ERROR_PENDING());
}

}  // namespace
}  // namespace molwb::testing
