// CHACTV: marks for expansion every node of a sibling ring that has priority v.
#include "chiral/chiral.h"

std::int16_t CHACTV(CH_TREE ws, std::int16_t v, std::int16_t start, std::int16_t* count) {
  *count = 0;
  std::int16_t n = start;
  do {
    if (ch_node(ws, n)->PTRY == v) {
      ch_node(ws, n)->ACTIVE = 1;
      ++*count;
    }
    n = ch_node(ws, n)->SIB;
  } while (n != start);
  return 1;
}
