// Rule 1b: a duplicate whose corresponding atom lies nearer the root precedes one whose
// corresponding atom lies farther out; an atom itself counts at its own distance.
#include "chiral/digraph/digraph.h"

namespace cip {

int prop_1b(Digraph& g, std::int32_t n) {
  return -g.node(n).ref_depth;
}

}  // namespace cip
