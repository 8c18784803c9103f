// The bond search of a crystal import as a computation over a copy of the atom
// records: the distance test of one pair, the scan of every pair (kept as the
// reference the faster search is checked against) and the cell list search, which
// gives the same bonds in the same order in time linear in the number of atoms.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "lib/molstore.h"

// A bond found by the search: atom ids 1-based, the lower id first.
struct CrystalBond {
  std::int16_t atom1;
  std::int16_t atom2;
  std::int16_t btype;
  bool operator==(const CrystalBond&) const = default;
};

// The distance as the stored records give it: 32-bit differences, their squares
// summed in double, the root rounded to 32 bits.
inline float crystal_distance(const ATOM_REC& a, const ATOM_REC& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  const double s =
      static_cast<double>(dx) * dx + static_cast<double>(dy) * dy + static_cast<double>(dz) * dz;
  return static_cast<float>(std::sqrt(s));
}

// A pair is bonded when its distance lies strictly within the tolerance of the
// standard length of its type pair.
inline bool crystal_bonded(float length, float d, float tolerance) {
  return std::fabs(static_cast<double>(length) - d) < tolerance;
}

// Every pair (i, j), i < j, of atoms[0..n) in turn, with the bond parameter table's
// length and type of each pair (find_bond_params). Atom k of the array is atom id
// k + 1. The table must be present (g_comm->bond_table).
std::vector<CrystalBond> pair_scan_bonds(const ATOM_REC* atoms, int n, float tolerance);

// The same bonds in the same order, pairs (i, j) ascending: the atoms are sorted
// into a grid of cubes whose edge is the largest standard length among the types
// present plus the tolerance, and each atom is tested only against the atoms of its
// own and the 26 neighbouring cubes.
std::vector<CrystalBond> cell_list_bonds(const ATOM_REC* atoms, int n, float tolerance);
