// joiner, the FUSE program: fuses the fragment in the small window onto the main
// molecule at a bond of each. The fragment is turned so that its bond lies on the
// main one (its ring, where both bonds are in rings, in the main ring's plane and on
// the far side), the two pairs of atoms become one, and unfilled valences or
// hydrogens that the merged atoms no longer have room for go. A result with two atoms
// closer than 0.7 A, or an atom with more bonds than its type has valences, is
// refused and nothing changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/vec.h"
#include "siblings/common/sibling.h"

namespace joiner {

// A molecule outside the store, to build the result on before anything is written.
struct Plain {
  struct Atom {
    std::int16_t type = 0;
    double x = 0, y = 0, z = 0;
  };
  struct Bond {
    int a1 = 0, a2 = 0;  // 0-based
    std::int16_t btype = 0;
  };
  std::vector<Atom> atoms;
  std::vector<Bond> bonds;
};
Plain read_plain(std::int16_t mol);
// Whether the bond a-b (0-based) closes a ring: b is reached from a without it.
bool in_ring(const Plain& m, int a, int b);

// What a fuse does to the main molecule: the fragment atoms to append (placed), the
// bonds to add (0-based ids: the main atoms, then the appended ones) and the main atoms
// to remove. `refusal` says why not, when the fuse may not go ahead.
struct FusePlan {
  std::vector<Plain::Atom> appended;
  std::vector<Plain::Bond> new_bonds;
  std::vector<int> removed_main;  // ascending
  std::string refusal;
};
// The fragment bond f1-f2 onto the main bond m1-m2 (0-based; f1 onto m1).
FusePlan plan_fuse(const siblings::Context& ctx, const Plain& main, int m1, int m2,
                   const Plain& frag, int f1, int f2);
// Writes a plan into the main molecule.
void apply_fuse(const siblings::Context& ctx, const FusePlan& plan);

int run();

}  // namespace joiner
