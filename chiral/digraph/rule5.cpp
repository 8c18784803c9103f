// Rule 5: an R centre precedes an S one, an M axis a P one, and a seqcis double bond a
// seqtrans one where rule 4 or 5 ranked an end's substituents. Like rule 4b, two
// branches are read against one reference descriptor, R for both and then S for both,
// each in the order that puts tied sub-branches of the reference's kind first: when
// the two readings disagree the branches are mirror images of each other, which makes
// the centre pseudo-asymmetric (r or s); when they agree, the branches differ as
// diastereomers do and the centre stays chiral.
#include "chiral/digraph/digraph.h"

namespace cip {

namespace {

// 'R' for R, M and seqcis, 'S' for S, P and seqtrans, 0 for none.
char kind_5(Digraph& g, std::int32_t n) {
  const char c = g.aux(n);
  if (c == 'R' || c == 'S') return c;
  const char d = g.node(n).bond_order == 2 ? g.aux_cis_trans(n) : 0;
  return d == 'z' || d == 'M' ? 'R' : d == 'e' || d == 'P' ? 'S' : 0;
}

}  // namespace

int prop_5(Digraph& g, std::int32_t n, char reference) {
  const char c = kind_5(g, n);
  if (c == 0 || reference == kNoReference) return 0;
  if (reference == 0) return c == 'R' ? 2 : 1;
  return c == reference ? 2 : 1;
}

}  // namespace cip
