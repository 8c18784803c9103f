// The bond search of a crystal import: a plain scan of every atom pair, bonding the
// pairs whose distance lies within the tolerance of the standard length of their
// type pair (the bond parameter table), with the pair in progress on message line 4.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "crystal/crystal.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"

namespace {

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

// The distance as the stored records give it: 32-bit differences, their squares
// summed in double, the root rounded to 32 bits.
float distance(const ATOM_REC& a, const ATOM_REC& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  const double s =
      static_cast<double>(dx) * dx + static_cast<double>(dy) * dy + static_cast<double>(dz) * dz;
  return static_cast<float>(std::sqrt(s));
}

}  // namespace

std::int16_t crystal_bond_search(std::int16_t mol, FarPtr<MOL_HDR> hdr, std::int16_t n,
                                 float tolerance) {
  HOST_TEXT(kCaptionBondsX, MSG_Y[2], "Bonds: 0");
  HOST_TEXT(MSG_X, MSG_Y[3], "Searching for bonds");
  HOST_TEXT(MSG_X, MSG_Y[4], "from atom      to atom");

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

    // The inner walk goes on from atom i: one step per pair instead of a search of
    // the chain from its start for each of the n (n - 1) / 2 pairs.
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

      const float d = distance(a, b);
      float length = 0.0f;
      std::int16_t btype = BT_SINGLE;
      find_bond_params(a.atype, b.atype, &length, &btype);
      if (std::fabs(static_cast<double>(length) - d) < tolerance) {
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
