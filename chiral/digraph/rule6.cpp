// Rule 6: of branches every other rule leaves tied, one is chosen as the reference;
// a node standing for the reference atom precedes any other. Tied branches are alike
// by symmetry, so the label does not depend on which one is chosen.
#include "chiral/digraph/digraph.h"

namespace cip {

int prop_6(Digraph& g, std::int32_t n) {
  const std::int16_t ref = g.reference6();
  return ref != 0 && g.node(n).atom == ref && !g.node(n).duplicate ? 1 : 0;
}

}  // namespace cip
