// Rule 5: an R centre precedes an S one, an M axis a P one, and a seqcis double
// bond a seqtrans one where rule 4 or 5 ranked an end's substituents. Branches told apart only here
// are mirror images of each other, which makes the centre pseudo-asymmetric (r or s).
#include "chiral/digraph/digraph.h"

namespace cip {

int prop_5(Digraph& g, std::int32_t n) {
  const char c = g.aux(n);
  if (c == 'R') return 2;
  if (c == 'S') return 1;
  const char d = g.node(n).bond_order == 2 ? g.aux_cis_trans(n) : 0;
  return d == 'z' || d == 'M' ? 2 : d == 'e' || d == 'P' ? 1 : 0;
}

}  // namespace cip
