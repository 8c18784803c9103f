// ACTATOMS: expands every active node of one sibling ring, one sorted group of
// children each. A ring with nothing to expand hands activity back to the parents of
// its nodes that came from other parents, so the search can climb there.
#include "chiral/adjacency.h"
#include "chiral/chiral.h"
#include "lib/runtime.h"

std::int16_t ACTATOMS(CH_TREE ws, std::int16_t start, CH_GROUPS* groups) {
  CHIRAL_STATE& st = g_chiral;
  groups->count = 0;
  std::int16_t n = start;
  do {
    if (ch_node(ws, n)->ACTIVE == 1) {
      if (groups->count == kMaxGroups) {
        UTL_MSG_REPORT("* Molecule too complex");
        g_centre_refused = true;
        UTL_ERROR_ADD_TRACE("ACTATOMS");
        return 0;
      }
      const std::int16_t q = ++groups->count;
      const std::int16_t first = st.next_node;
      if (!CHAGGY(ws, n, 2)) {
        UTL_ERROR_ADD_TRACE("ACTATOMS");
        return 0;
      }
      CHSORT(ws, first, static_cast<std::int16_t>(st.next_node - 1), &groups->key[q]);
      groups->first[q] = first;
      groups->last[q] = static_cast<std::int16_t>(st.next_node - 1);
    }
    n = ch_node(ws, n)->SIB;
  } while (n != start);

  if (groups->count == 0) {
    const std::int16_t parent = ch_node(ws, start)->PARENT;
    for (n = ch_node(ws, start)->SIB; n != start; n = ch_node(ws, n)->SIB) {
      const std::int16_t p = ch_node(ws, n)->PARENT;
      if (p != parent && p > 0) ch_node(ws, p)->ACTIVE = 1;
    }
  }
  return 1;
}
