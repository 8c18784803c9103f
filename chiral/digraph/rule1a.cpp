// Rule 1a: higher atomic number precedes lower. Duplicates carry the atomic number of
// the atom they stand for (the mean of the possible partners in a mancude ring);
// phantoms carry zero.
#include "chiral/digraph/digraph.h"

namespace cip {

int prop_1a(Digraph& g, std::int32_t n) {
  return g.node(n).z10;
}

}  // namespace cip
