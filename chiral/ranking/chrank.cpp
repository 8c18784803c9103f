// CHRANK: re-ranks the slots of one tie group by their accumulated priorities; slots
// that are still equal stay tied, two separate tied pairs become groups 1 and 2.
#include "chiral/chiral.h"

namespace {
constexpr std::int32_t kRebase = 1000000;
}

std::int16_t CHRANK(std::int32_t g) {
  CH_BRANCH* s = g_chiral.branch;
  int first = 0, last = 0;
  for (int i = 1; i <= 4; ++i)
    if (s[i].GRP == g) {
      if (first == 0) first = i;
      last = i;
    }
  if (first == 0) return 1;
  for (int i = first; i <= last; ++i) s[i].GRP = 0;
  for (int i = first; i < last; ++i)
    for (int j = i + 1; j <= last; ++j)
      if (s[j].BRPTY > s[i].BRPTY) {
        const CH_BRANCH t = s[i];
        s[i].TREENODE = s[j].TREENODE;
        s[i].BRPTY = s[j].BRPTY;
        s[i].INDX = s[j].INDX;
        s[j].TREENODE = t.TREENODE;
        s[j].BRPTY = t.BRPTY;
        s[j].INDX = t.INDX;
      }
  for (int i = first; i < last; ++i)
    if (s[i].BRPTY == s[i + 1].BRPTY) s[i].GRP = s[i + 1].GRP = g;
  if (s[2].GRP == 1 && s[3].GRP == 1 && s[2].BRPTY != s[3].BRPTY) s[3].GRP = s[4].GRP = 2;
  // Tied slots carry equal sums, so taking the same amount off keeps them comparable.
  for (int i = first; i <= last; ++i)
    if (s[i].GRP > 0 && s[i].BRPTY > kRebase) s[i].BRPTY -= kRebase;
  return 1;
}
