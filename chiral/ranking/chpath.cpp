// CHPATH: whether an atom already lies on the path from a node back to the root,
// which makes a node for it a ring closure.
#include "chiral/chiral.h"

std::int16_t CHPATH(CH_TREE ws, std::int16_t atom, std::int16_t start, std::int16_t* flag) {
  *flag = 0;
  for (std::int16_t n = start; n != 0; n = ch_node(ws, n)->PARENT)
    if (ch_node(ws, n)->ATOMID == atom) {
      *flag = 1;
      break;
    }
  return 1;
}
