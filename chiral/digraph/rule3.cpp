// Rule 3: of two atoms reached through stereogenic double bonds, the one of the cis
// (seqcis, Z) bond precedes the trans (seqtrans, E) one, which precedes an atom of no
// stereogenic double bond. The descriptors come from the coordinates; a bond whose
// ends the molecule leaves tied has the descriptor the digraph gives it, where the
// rules up to 3 rank its ends.
#include "chiral/digraph/digraph.h"

namespace cip {

int prop_3(Digraph& g, std::int32_t n) {
  const Node& x = g.node(n);
  if (x.duplicate || x.atom == 0 || x.parent < 0 || x.bond_order != 2) return 0;
  char s = g.mol().bond_stereo(g.node(x.parent).atom, x.atom);
  if (s == 0) s = g.aux_cis_trans(n);
  return s == 'Z' ? 2 : s == 'E' ? 1 : 0;
}

}  // namespace cip
