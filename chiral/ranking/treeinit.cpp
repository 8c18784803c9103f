// TREEINIT: the root and its children, and the first ranking of the four branch
// slots by the atoms bonded to the centre.
#include <cstdlib>

#include "chiral/chiral.h"
#include "lib/runtime.h"

std::int16_t TREEINIT(CH_TREE ws, std::int16_t centre, std::int16_t* usable) {
  CHIRAL_STATE& st = g_chiral;
  CH_NODE* root = ch_node(ws, 1);
  root->unused = 0;
  root->ATOMID = centre;
  root->ACTIVE = 0;
  root->SIB = 1;
  root->PARENT = 0;
  root->PTRY = static_cast<std::int16_t>(10 * st.centre_z);
  st.next_node = 2;
  st.stop = 0;
  if (!CHAGGY(ws, 1, 1)) {
    UTL_ERROR_ADD_TRACE("TREEINIT");
    return 0;
  }

  // A duplicate node and the node after it stand for one multiple bond: skipped.
  int slot = 0;
  std::int16_t k = 2;
  while (k < st.next_node && slot < 4) {
    if (ch_node(ws, k)->PTRY < 0) {
      k = static_cast<std::int16_t>(k + 2);
      continue;
    }
    CH_BRANCH& b = st.branch[++slot];
    b.TREENODE = b.INDX = k;
    b.GRP = 1;
    b.BRPTY = std::abs(ch_node(ws, k)->PTRY);
    ++k;
  }
  // Fewer than four single-bonded substituents, or more than four: no ranking of four.
  bool more = false;
  while (k < st.next_node && !more) {
    if (ch_node(ws, k)->PTRY < 0)
      k = static_cast<std::int16_t>(k + 2);
    else
      more = true;
  }
  *usable = slot == 4 && !more;
  if (!*usable) return 1;

  CHRANK(1);
  CHTIES();
  for (int i = 1; i <= 4; ++i)
    ch_node(ws, st.branch[i].TREENODE)->ACTIVE = st.branch[i].GRP != 0 ? 1 : 0;
  return 1;
}
