// Rule 5: an R centre precedes an S one. Branches told apart only here are mirror
// images of each other, which makes the centre pseudo-asymmetric (r or s).
#include "chiral/digraph/digraph.h"

namespace cip {

int prop_5(Digraph& g, std::int32_t n) {
  const char c = g.aux(n);
  return c == 'R' ? 2 : c == 'S' ? 1 : 0;
}

}  // namespace cip
