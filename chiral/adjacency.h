// The molecule as the rankers read it: every atom's element, position and bonds,
// copied once per scan from the block chains into module memory, so that neither the
// tree search nor the digraph walks a bond chain at every node.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/molstore.h"

struct CH_NEIGHBOUR {
  std::int16_t atom;   // the atom at the other end
  std::int16_t btype;  // the bond's type code
  std::int16_t z;      // the other atom's atomic number
};

struct CH_ATOM {
  std::int16_t z = 0;      // atomic number (0 for a dummy)
  std::int16_t nval = 0;   // valences of its geometry template (0 without one)
  bool candidate = false;  // four valences or a pyramid: a centre for the tree search
  bool pyramidal = false;  // the template is the pyramid
  float x = 0, y = 0, z3 = 0;
  std::int32_t first = 0;  // its bonds in `bonds`, in bond id order
  std::int32_t count = 0;
};

struct CH_ADJACENCY {
  std::int16_t mol = 0;  // the molecule read (0: none of the store)
  std::int16_t natoms = 0;
  std::vector<CH_ATOM> atoms;  // 1..natoms
  std::vector<CH_NEIGHBOUR> bonds;
  const CH_NEIGHBOUR* begin(std::int16_t a) const { return bonds.data() + atoms[a].first; }
  const CH_NEIGHBOUR* end(std::int16_t a) const { return begin(a) + atoms[a].count; }
};

// Filled by chiral_build_adjacency for the scan in progress, emptied at its end.
extern CH_ADJACENCY g_adjacency;

// Reads molecule `mol`; false (error signalled) when a record cannot be read.
bool chiral_build_adjacency(std::int16_t mol, FarPtr<MOL_HDR> hdr, CH_ADJACENCY* out);
void chiral_free_adjacency(CH_ADJACENCY* adj);

// Set when the tree search of the current centre ran out of nodes or of group keys
// ("Molecule too complex"): that centre is refused and the scan goes on.
extern bool g_centre_refused;
