// CHSRCHTR: ranks the four substituents of one centre. Tied branches are explored
// sphere by sphere, each adding the key of its best group of children to its branch
// priority, until every tie is broken (chiral) or no branch can go further.
#include <cstdlib>

#include "chiral/chiral.h"
#include "lib/runtime.h"

namespace {

std::int16_t fail() {
  UTL_ERROR_ADD_TRACE("CHSRCHTR");
  return 0;
}

std::int32_t grp_sum() {
  std::int32_t sum = 0;
  for (int i = 1; i <= 4; ++i) sum += g_chiral.branch[i].GRP;
  return sum;
}

// When the branch's current sphere has nothing left to expand, climbs towards the
// root until a ring expands something; n ends at the ring that did, or at the root.
std::int16_t climb(CH_TREE ws, std::int16_t* n, CH_GROUPS* groups) {
  *n = ch_node(ws, *n)->PARENT;
  while (*n > 1) {
    if (!ACTATOMS(ws, *n, groups)) return 0;
    if (groups->count > 0) return 1;
    std::int16_t v = 0, activated = 0;
    CHNEXT(ws, n, &v);
    if (v > 10) {
      CHACTV(ws, v, *n, &activated);
      return ACTATOMS(ws, *n, groups);
    }
    *n = ch_node(ws, *n)->PARENT;
  }
  return 1;
}

// Takes the groups with the greatest key as the branch's next sphere.
void advance(CH_TREE ws, CH_BRANCH& b, const CH_GROUPS& groups) {
  std::int32_t best = groups.key[1];
  for (int q = 2; q <= groups.count; ++q)
    if (groups.key[q] > best) best = groups.key[q];
  int list[kMaxGroups + 1], m = 0;
  for (int q = 1; q <= groups.count; ++q)
    if (groups.key[q] == best) list[++m] = q;
  // Splice the chosen rings into one, in list order, after the first.
  for (int j = 2; j <= m; ++j) {
    CH_NODE* a_last = ch_node(ws, groups.last[list[j - 1]]);
    CH_NODE* b_last = ch_node(ws, groups.last[list[j]]);
    const std::int16_t after = a_last->SIB;
    a_last->SIB = groups.first[list[j]];
    b_last->SIB = after;
  }
  for (int j = 1; j <= m; ++j) {
    const std::int16_t parent = ch_node(ws, groups.first[list[j]])->PARENT;
    ch_node(ws, parent)->ACTIVE = 0;
  }
  b.INDX = groups.first[list[1]];
  b.BRPTY += best;
  const std::int16_t v = static_cast<std::int16_t>(std::abs(ch_node(ws, b.INDX)->PTRY));
  std::int16_t activated = 0;
  if (v > 10) CHACTV(ws, v, static_cast<std::int16_t>(b.INDX), &activated);
}

}  // namespace

std::int16_t CHSRCHTR(CH_TREE ws, std::int16_t centre, std::int16_t* chiral) {
  CHIRAL_STATE& st = g_chiral;
  *chiral = 0;
  std::int16_t done[5] = {};
  std::int16_t usable = 0;
  if (!TREEINIT(ws, centre, &usable)) return fail();
  if (!usable) return 1;
  if (grp_sum() == 0) *chiral = 1;

  while (st.stop == 0 && *chiral == 0) {
    for (int i = 1; i <= 4; ++i) {
      CH_BRANCH& b = st.branch[i];
      if (b.GRP == 0) continue;
      std::int16_t n = static_cast<std::int16_t>(b.INDX);
      CH_GROUPS groups;
      if (!ACTATOMS(ws, n, &groups)) return fail();
      if (groups.count == 0 && !climb(ws, &n, &groups)) return fail();
      if (n == 1 || groups.count == 0) {
        done[i] = 1;
        continue;
      }
      advance(ws, b, groups);
    }
    CHRANK(1);
    CHRANK(2);
    if (grp_sum() == 0) *chiral = 1;
    st.stop = 1;
    for (int i = 1; i <= 4; ++i) {
      if (st.branch[i].GRP == 0) done[i] = 1;
      if (!done[i]) st.stop = 0;
    }
  }
  return 1;
}
