// The build module's attachment against the real host core with the bundled tables:
// a group put on an unfilled valence of a shown molecule. The new bond has the bond
// table's length and lies along the valence it replaces, the two unfilled valences of
// the bond are gone, the group keeps its shape and the display shows every atom and
// bond of the result.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/display.h"
#include "lib/host_requests.h"
#include "lib/types.h"
#include "molkit/molkit.h"
#include "support/geometry_fixture.h"
#include "support/host_fixture.h"
#include "support/molkit_fixture.h"

namespace molwb::testing {
namespace {

struct Atom {
  std::int16_t type;
  double x, y, z;
};

double dist(const Atom& a, const Atom& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}

std::vector<Atom> atoms_of(std::int16_t mol) {
  std::vector<Atom> out;
  const std::int16_t n = PC_MOL_FIND_HDR(mol)->natoms;
  for (std::int16_t k = 1; k <= n; ++k) {
    const ATOM_REC a = *PC_FIND_ATOM(mol, k);
    out.push_back({a.atype, a.x, a.y, a.z});
  }
  return out;
}

int count_type(const std::vector<Atom>& atoms, std::int16_t type) {
  int n = 0;
  for (const Atom& a : atoms) n += a.type == type;
  return n;
}

class Attach : public MolkitFixture {
 protected:
  // Loads a library file as the fragment of the small window, its first unfilled
  // valence selected.
  void load(const std::string& dir, const std::string& file) {
    InDirectory in(std::string(MOLWB_SOURCE_DIR "/data/") + dir);
    ASSERT_EQ(molkit::load_fragment(file.c_str()), 1) << file;
    ASSERT_NE(molkit::frag_valence, 0) << file;
  }
};

TEST_F(Attach, TheGroupTakesTheValenceAtTheBondTablesLength) {
  const struct {
    const char* main_dir;
    const char* main_file;
    const char* group;
  } cases[] = {
      {"fragments", "BENZENE.FRG", "CHLORO.GRP"},
      {"fragments", "BENZENE.FRG", "METHYL.GRP"},
      {"fragments", "CYCLOHEX.FRG", "HYDROXYL.GRP"},
      {"groups", "ETHYL.GRP", "PHENYL.GRP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.main_file) + " + " + c.group);
    // A pick in the main window with no main molecule makes the fragment the main one.
    load(c.main_dir, c.main_file);
    ASSERT_EQ(molkit::attach_fragment(0, -1), 1);
    const std::int16_t mol = molkit::main_mol, seg = molkit::main_seg;
    ASSERT_NE(mol, 0);
    load("groups", c.group);

    const std::vector<Atom> main_before = atoms_of(mol), group = atoms_of(molkit::frag_mol);
    const int nB = PC_MOL_FIND_HDR(mol)->nbonds, fB = PC_MOL_FIND_HDR(molkit::frag_mol)->nbonds;
    const std::int16_t fv = molkit::frag_valence, fa = molkit::frag_anchor;
    std::int16_t P = 0;  // the main molecule's first unfilled valence
    while (main_before[P].type != molkit::valence_type) ++P;
    ++P;
    const BOND_REC held = *molkit::atom_first_bond(mol, P);
    const std::int16_t Q = held.atom1 == P ? held.atom2 : held.atom1;

    ASSERT_EQ(molkit::attach_fragment(seg, P - 1), 1);
    EXPECT_FALSE(UTL_ERROR_PENDING());
    const std::vector<Atom> after = atoms_of(mol);
    FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);

    // The picked valence and the group's selected one are gone; the others stay.
    ASSERT_EQ(after.size(), main_before.size() + group.size() - 2);
    EXPECT_EQ(hdr->nbonds, nB + fB - 1);
    EXPECT_EQ(count_type(after, molkit::selected_type), 0);
    EXPECT_EQ(count_type(after, molkit::valence_type),
              count_type(main_before, molkit::valence_type) - 1 +
                  count_type(group, molkit::valence_type));

    // The new bond: the group's anchor atom at the bond table's length from Q, along
    // the valence it took.
    const Atom &q = after[Q - 1], &p = after[P - 1], &old = main_before[P - 1];
    EXPECT_EQ(p.type, group[fa - 1].type);
    EXPECT_NE(molkit::bond_number(mol, Q, P), 0);
    float standard = -1.0f;
    std::int16_t btype = 0;
    find_bond_params(q.type, p.type, &standard, &btype);
    ASSERT_GT(standard, 0.0f) << "the pair is in the bond table";
    EXPECT_NEAR(dist(q, p), standard, 1e-3);
    const double along =
        ((p.x - q.x) * (old.x - q.x) + (p.y - q.y) * (old.y - q.y) + (p.z - q.z) * (old.z - q.z)) /
        (dist(q, p) * dist(q, old));
    EXPECT_NEAR(along, 1.0, 1e-5);

    // The group keeps its shape: its atoms after the anchor follow the main ones.
    std::vector<std::int16_t> placed(group.size() + 1, 0);
    std::int16_t next = static_cast<std::int16_t>(main_before.size());
    for (std::int16_t e = 1; e <= static_cast<std::int16_t>(group.size()); ++e)
      if (e != fv) placed[e] = e == fa ? P : ++next;
    for (std::int16_t i = 1; i < static_cast<std::int16_t>(placed.size()); ++i)
      for (std::int16_t j = i + 1; j < static_cast<std::int16_t>(placed.size()); ++j)
        if (placed[i] && placed[j]) {
          EXPECT_NEAR(dist(after[placed[i] - 1], after[placed[j] - 1]),
                      dist(group[i - 1], group[j - 1]), 1e-3)
              << "group atoms " << i << " and " << j;
        }

    // The display shows the result: a point at every atom, two halves a bond, and
    // past the atoms the handle for turning a group of more than one atom.
    FarPtr<SEG_RECORD> rec = HOST_SEG_RECORD(seg).as<SEG_RECORD>();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->npoints, hdr->natoms + (group.size() > 2 ? 1 : 0));
    EXPECT_EQ(molkit::twist_seg(), group.size() > 2 ? seg : 0);
    EXPECT_EQ(rec->nvectors, 2 * hdr->nbonds);
    for (std::int16_t k = 1; k <= hdr->natoms; ++k) {
      const DSP_REC d = *HOST_POINT(HOST_SEG_RECORD(seg), k - 1).as<DSP_REC>();
      EXPECT_EQ(d.dsp_x, dsp_coord(static_cast<float>(after[k - 1].x))) << "atom " << k;
      EXPECT_EQ(d.dsp_z, dsp_coord(static_cast<float>(after[k - 1].z))) << "atom " << k;
    }

    molkit::twist_reset();
    molkit::fragment_discard();
    PC_MOL_DELETE(mol);
    HOST_SEG_REMOVE(seg);
    molkit::main_mol = molkit::main_seg = 0;
  }
}

// Host memory runs out while the group's atoms are appended: the attachment is
// refused with the error shown, and the main molecule is as it was, every bond joining
// atoms it has.
TEST_F(Attach, AnAttachmentWhoseAppendsFailLeavesTheMoleculeAsItWas) {
  load("fragments", "ANTHRACN.FRG");
  ASSERT_EQ(molkit::attach_fragment(0, -1), 1);
  const std::int16_t mol = molkit::main_mol, seg = molkit::main_seg;
  load("groups", "PHENYL.GRP");
  const std::vector<Atom> before = atoms_of(mol);
  ASSERT_LE(before.size(), 30u);
  const int nbonds = PC_MOL_FIND_HDR(mol)->nbonds;
  std::int16_t P = 0;
  while (before[P].type != molkit::valence_type) ++P;
  // The atoms beyond 30 need a second atom block, for which no room is left.
  for (std::uint32_t n = 1u << 20; n >= 16; n /= 2)
    while (core->memory().alloc(n)) {
    }
  EXPECT_EQ(molkit::attach_fragment(seg, P), 0);
  UTL_ERROR_CLEAR();
  const std::vector<Atom> after = atoms_of(mol);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t k = 0; k < after.size(); ++k) {
    EXPECT_EQ(after[k].type, before[k].type) << k;
    EXPECT_EQ(after[k].x, before[k].x) << k;
  }
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  EXPECT_EQ(hdr->nbonds, nbonds);
  for (std::int16_t k = 1; k <= hdr->nbonds; ++k) {
    const BOND_REC b = *PC_FIND_BOND(mol, k);
    EXPECT_LE(b.atom1, hdr->natoms);
    EXPECT_LE(b.atom2, hdr->natoms);
  }
}

// Host memory runs out while the fragment is copied to be the main molecule: no copy
// is left behind, and the room it took is free again.
TEST_F(Attach, AFragmentCopyCutShortLeavesNoMolecule) {
  load("fragments", "STEROID.FRG");
  FarPtr<MOL_HDR> frag = PC_MOL_FIND_HDR(molkit::frag_mol);
  ASSERT_GT(frag->natoms, kAtomsPerBlock) << "the copy needs a second atom block";
  // Room for the copy's header with its first atom and bond blocks, not for a second atom
  // block.
  const std::uint32_t hole = core->memory().alloc(900);
  ASSERT_NE(hole, 0u);
  for (std::uint32_t n = 1u << 20; n >= 16; n /= 2)
    while (core->memory().alloc(n)) {
    }
  core->memory().free(hole);
  const std::int16_t before = comm().nmols;
  EXPECT_EQ(molkit::fragment_copy(), 0);
  EXPECT_EQ(UTL_ERROR_CODE(), ERR_NO_MEMORY);
  UTL_ERROR_CLEAR();
  EXPECT_EQ(comm().nmols, before);
  EXPECT_FALSE(PC_MOL_FIND_HDR(static_cast<std::int16_t>(molkit::frag_mol + 1)));
  UTL_ERROR_CLEAR();
  EXPECT_NE(core->memory().alloc(600), 0u);
}

}  // namespace
}  // namespace molwb::testing
