// CHTIES: two substituents still tied at the priority of a hydrogen (or of a lone
// pair) can never be told apart: the search stops.
#include "chiral/chiral.h"

std::int16_t CHTIES() {
  for (int i = 1; i <= 4; ++i)
    if (g_chiral.branch[i].GRP > 0 && g_chiral.branch[i].BRPTY <= 10) g_chiral.stop = 1;
  return 1;
}
