// CHNEXT: the next lower priority present in a node's sibling ring (above that of a
// hydrogen's phantom), and the node that carries it: where the search goes next when
// the best path is exhausted.
#include "chiral/chiral.h"

std::int16_t CHNEXT(CH_TREE ws, std::int16_t* n, std::int16_t* v) {
  const std::int16_t p = ch_node(ws, *n)->PTRY;
  std::int16_t best = 0, c = *n;
  std::int16_t k = *n;
  do {
    const std::int16_t q = ch_node(ws, k)->PTRY;
    if (q < p && q > 0 && q > best) {
      best = q;
      c = k;
    }
    k = ch_node(ws, k)->SIB;
  } while (k != *n);
  if (best != p && best > 2) *n = c;
  *v = best;
  return 1;
}
