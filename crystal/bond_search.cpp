// The bond search of a crystal import: the pairs whose distance lies within the
// tolerance of the standard length of their type pair (the bond parameter table),
// found with a cell list (crystal/cell_list.h) and appended in pair order, (1, 2),
// (1, 3), ..., (2, 3), ..., with the search's progress on message line 4.
//
// Progress: a crystal of at most kPairByPairAtoms atoms shows every pair as it is
// visited, as a scan of every pair would; a larger one shows its atoms in steps of
// kShownTogether (the last atom of each step, and the bond count when the step made
// bonds; the partner blank), and its last two atoms pair by pair, so that the
// progress line and the counter end as the pair by pair display ends. Each text is a
// host round trip: one per atom would cost more than the search itself.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "crystal/cell_list.h"
#include "crystal/crystal.h"
#include "crystal/record_append.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"

namespace {

constexpr std::int16_t kPairByPairAtoms = 300;
constexpr int kShownTogether = 256;

// Walks an atom chain in id order; null at the end of the chain.
struct AtomCursor {
  FarPtr<ATOM_BLOCK> block;
  int index = 0;

  const ATOM_REC* get() const {
    ATOM_BLOCK* b = block ? block.get() : nullptr;
    return b ? &b->atom[index] : nullptr;
  }
  void advance() {
    if (++index < kAtomsPerBlock) return;
    index = 0;
    ATOM_BLOCK* b = block ? block.get() : nullptr;
    block = b ? FarPtr<ATOM_BLOCK>(b->next) : FarPtr<ATOM_BLOCK>();
  }
};

void show_count(std::int16_t x, std::int16_t y, int value) {
  std::snprintf(crystal_msg, sizeof crystal_msg, "%d", value);
  HOST_TEXT(x, y, crystal_msg);
}

// The scan of every pair with the records read as it goes: what runs when the
// records cannot all be read first (an atom missing from the chain, a header count
// other than the records read) or the bond table is missing (each pair then reports
// it), so that these cases stop or report exactly where the scan does.
std::int16_t scan_every_pair(std::int16_t mol, FarPtr<MOL_HDR> hdr, std::int16_t n,
                             float tolerance) {
  const std::int16_t natoms = hdr->natoms;
  AtomCursor outer{hdr->atoms, 0};
  for (std::int16_t i = 1; i <= natoms; ++i, outer.advance()) {
    const ATOM_REC* pa = outer.get();
    if (!pa) {
      PC_FIND_ATOM(mol, i);  // records the missing atom on the error stack
      return 0;
    }
    const ATOM_REC a = *pa;
    show_count(kFromAtomX, MSG_Y[4], i);
    HOST_TEXT(kToAtomX, MSG_Y[4], "    ");
    AtomCursor inner = outer;
    for (std::int16_t j = static_cast<std::int16_t>(i + 1); j <= n; ++j) {
      inner.advance();
      const ATOM_REC* pb = inner.get();
      if (!pb) {
        PC_FIND_ATOM(mol, j);
        return 0;
      }
      const ATOM_REC b = *pb;
      show_count(kToAtomX, MSG_Y[4], j);
      float length = 0.0f;
      std::int16_t btype = BT_SINGLE;
      find_bond_params(a.atype, b.atype, &length, &btype);
      if (crystal_bonded(length, crystal_distance(a, b), tolerance)) {
        // Bond ids are 16 bits: a tolerance that bonds nearly every pair of a large
        // crystal stops adding bonds there instead of overrunning the count.
        if (hdr->nbonds == INT16_MAX) continue;
        PC_APPEND_BOND(mol, btype, i, j);
        show_count(kCountBondsX, MSG_Y[2], hdr->nbonds);
      }
    }
  }
  return 1;
}

// Copies of the first n records; false when the chain ends before them.
bool read_records(FarPtr<MOL_HDR> hdr, std::int16_t n, std::vector<ATOM_REC>* out) {
  out->reserve(static_cast<std::size_t>(n));
  AtomCursor c{hdr->atoms, 0};
  for (std::int16_t k = 1; k <= n; ++k, c.advance()) {
    const ATOM_REC* r = c.get();
    if (!r) return false;
    out->push_back(*r);
  }
  return true;
}

// Appends one found bond as the scan does; true when an append was tried.
bool append(BondAppender& out, FarPtr<MOL_HDR> hdr, const CrystalBond& b) {
  if (hdr->nbonds == INT16_MAX) return false;
  out.append(b.btype, b.atom1, b.atom2);
  return true;
}

}  // namespace

std::int16_t crystal_bond_search(std::int16_t mol, FarPtr<MOL_HDR> hdr, std::int16_t n,
                                 float tolerance) {
  HOST_TEXT(kCaptionBondsX, MSG_Y[2], "Bonds: 0");
  HOST_TEXT(MSG_X, MSG_Y[3], "Searching for bonds");
  HOST_TEXT(MSG_X, MSG_Y[4], "from atom      to atom");

  std::vector<ATOM_REC> atoms;
  if (hdr->natoms != n || !g_comm || g_comm->bond_table.null() || !read_records(hdr, n, &atoms))
    return scan_every_pair(mol, hdr, n, tolerance);

  const std::vector<CrystalBond> bonds = cell_list_bonds(atoms.data(), n, tolerance);
  BondAppender out(mol, hdr);
  std::size_t next = 0;
  std::int16_t i = 1;
  if (n > kPairByPairAtoms) {
    // Atoms 1..n - 2 in steps: the step's bonds are appended, then its last atom
    // and, when it tried any, the bond count are shown.
    const std::int16_t alone = static_cast<std::int16_t>(n - 2);
    for (int first = 1; first <= alone; first += kShownTogether) {
      const int last = std::min<int>(first + kShownTogether - 1, alone);
      bool tried = false;
      for (; next < bonds.size() && bonds[next].atom1 <= last; ++next)
        tried = append(out, hdr, bonds[next]) || tried;
      show_count(kFromAtomX, MSG_Y[4], last);
      if (first == 1) HOST_TEXT(kToAtomX, MSG_Y[4], "    ");  // blank from here on
      if (tried) show_count(kCountBondsX, MSG_Y[2], hdr->nbonds);
    }
    i = static_cast<std::int16_t>(alone + 1);
  }
  for (; i <= n; ++i) {
    show_count(kFromAtomX, MSG_Y[4], i);
    HOST_TEXT(kToAtomX, MSG_Y[4], "    ");
    for (std::int16_t j = static_cast<std::int16_t>(i + 1); j <= n; ++j) {
      show_count(kToAtomX, MSG_Y[4], j);
      if (next == bonds.size() || bonds[next].atom1 != i || bonds[next].atom2 != j) continue;
      if (append(out, hdr, bonds[next++])) show_count(kCountBondsX, MSG_Y[2], hdr->nbonds);
    }
  }
  return 1;
}
