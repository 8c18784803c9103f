// CHSORT: orders the children just made by priority, highest first, links them into
// one sibling ring and gives the group's key.
#include <cstdlib>

#include "chiral/chiral.h"

std::int16_t CHSORT(CH_TREE ws, std::int16_t first, std::int16_t last, std::int32_t* key) {
  for (std::int16_t i = first; i < last; ++i)
    for (std::int16_t j = static_cast<std::int16_t>(i + 1); j <= last; ++j) {
      CH_NODE* ni = ch_node(ws, i);
      CH_NODE* nj = ch_node(ws, j);
      if (std::abs(nj->PTRY) > std::abs(ni->PTRY)) {
        const std::int16_t atom = ni->ATOMID, ptry = ni->PTRY;
        ni->ATOMID = nj->ATOMID;
        ni->PTRY = nj->PTRY;
        nj->ATOMID = atom;
        nj->PTRY = ptry;
      }
    }
  for (std::int16_t k = first; k < last; ++k)
    ch_node(ws, k)->SIB = static_cast<std::int16_t>(k + 1);
  ch_node(ws, last)->SIB = first;
  const std::int32_t p1 = std::abs(ch_node(ws, first)->PTRY);
  const std::int32_t p2 = first < last ? std::abs(ch_node(ws, first + 1)->PTRY) : 0;
  const std::int32_t pl = std::abs(ch_node(ws, last)->PTRY);
  *key = 100 * p1 + 10 * p2 + pl;
  return 1;
}
