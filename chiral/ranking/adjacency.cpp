// chiral_build_adjacency: one walk over the atom and bond block chains gives every
// atom's element, template and bonds; the bonds of an atom keep the order of their
// ids, the order in which the tree search has always met them.
#include "chiral/adjacency.h"

#include <cstring>

#include "lib/geomtable.h"
#include "lib/runtime.h"
#include "lib/types.h"

CH_ADJACENCY g_adjacency;
bool g_centre_refused = false;

namespace {

bool fail() {
  UTL_ERROR_ADD_TRACE("chiral_build_adjacency");
  return false;
}

}  // namespace

bool chiral_build_adjacency(std::int16_t mol, FarPtr<MOL_HDR> hdr, CH_ADJACENCY* out) {
  chiral_free_adjacency(out);
  out->mol = mol;
  const std::int16_t natoms = hdr->natoms, nbonds = hdr->nbonds;
  out->natoms = natoms;
  out->atoms.assign(static_cast<std::size_t>(natoms) + 2, CH_ATOM{});
  FarPtr<ATOM_BLOCK> ab = hdr->atoms;
  for (int k = 1; k <= natoms; ++k) {
    if (!ab || !ab.get()) return fail();
    const ATOM_REC& a = ab->atom[(k - 1) % kAtomsPerBlock];
    CH_ATOM& c = out->atoms[k];
    c.x = a.x;
    c.y = a.y;
    c.z3 = a.z;
    if (FarPtr<ATYPE_REC> t = find_atype(a.atype)) {
      c.z = t->atomic_no;
      if (FarPtr<GEOM_DESC> d = PC_GTAB_FIND_DESCRIPTOR(t->gtype)) {
        char name[sizeof d->gname + 1] = {};
        std::memcpy(name, d->gname, sizeof d->gname);
        c.nval = d->nval;
        c.pyramidal = std::strcmp(name, "PYR") == 0;
        c.candidate = d->nval == 4 || c.pyramidal;
      } else {
        UTL_ERROR_CLEAR();  // an atom type without a template is simply no candidate
      }
    } else {
      return fail();
    }
    if (k % kAtomsPerBlock == 0) ab = ab->next;
  }

  struct Pair {
    std::int16_t a1, a2, btype;
  };
  std::vector<Pair> list;
  list.reserve(static_cast<std::size_t>(nbonds));
  FarPtr<BOND_BLOCK> bb = hdr->bonds;
  for (int k = 1; k <= nbonds; ++k) {
    if (!bb || !bb.get()) return fail();
    const BOND_REC& b = bb->bond[(k - 1) % kBondsPerBlock];
    list.push_back({b.atom1, b.atom2, b.btype});
    if (b.atom1 >= 1 && b.atom1 <= natoms) ++out->atoms[b.atom1].count;
    if (b.atom2 >= 1 && b.atom2 <= natoms && b.atom2 != b.atom1) ++out->atoms[b.atom2].count;
    if (k % kBondsPerBlock == 0) bb = bb->next;
  }
  std::int32_t at = 0;
  for (int k = 1; k <= natoms; ++k) {
    out->atoms[k].first = at;
    at += out->atoms[k].count;
    out->atoms[k].count = 0;
  }
  out->bonds.assign(static_cast<std::size_t>(at), CH_NEIGHBOUR{});
  auto add = [&](std::int16_t from, std::int16_t to, std::int16_t btype) {
    if (from < 1 || from > natoms) return;
    CH_ATOM& c = out->atoms[from];
    const std::int16_t z = to >= 1 && to <= natoms ? out->atoms[to].z : 0;
    out->bonds[static_cast<std::size_t>(c.first + c.count++)] = {to, btype, z};
  };
  for (const Pair& p : list) {
    add(p.a1, p.a2, p.btype);
    if (p.a2 != p.a1) add(p.a2, p.a1, p.btype);
  }
  return true;
}

void chiral_free_adjacency(CH_ADJACENCY* adj) {
  adj->mol = 0;
  adj->natoms = 0;
  std::vector<CH_ATOM>().swap(adj->atoms);
  std::vector<CH_NEIGHBOUR>().swap(adj->bonds);
}
