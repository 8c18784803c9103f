// One centre: its branches ranked by the rules in turn, then R or S from the
// coordinates (lower case when only rule 5 told two branches apart). A lone pair or a
// missing valence is a phantom branch that sits at the centre itself, which lies on
// the same side of the other three as the phantom's true direction.
#include "chiral/digraph/digraph.h"

namespace cip {

int centre_branches(const Molecule& m, std::int16_t atom) {
  const CH_ATOM& a = m.adj->atoms[atom];
  if (a.z <= 1) return 0;
  int real = 0;
  for (const CH_NEIGHBOUR* b = m.adj->begin(atom); b != m.adj->end(atom); ++b)
    if (b->atom >= 1 && b->atom <= m.natoms && b->atom != atom) ++real;
  // A three-coordinate nitrogen keeps the tree search's verdict.
  if (a.z == 7 && real < 4) return 0;
  if (real == 4) return 4;
  if (real == 3) {
    const bool lone_pair = a.z == 15 || a.z == 16 || a.z == 33 || a.z == 34;
    if (lone_pair || (a.candidate && a.nval == 4)) return 4;
  }
  return 0;
}

char label_centre(const Molecule& m, std::int16_t centre, int top_level, std::int32_t budget) {
  const int branches = centre_branches(m, centre);
  if (branches != 4) return 0;
  Digraph g(m, budget);
  g.reset(centre, branches);
  const Node& root = g.node(0);
  if (root.n_children != 4) return 0;
  std::int32_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = root.first_child + i;
  for (int i = 1; i < 4; ++i)
    for (int j = i; j > 0; --j) {
      int decided = 0;
      if (compare_upto(g, b[j], b[j - 1], top_level, &decided) > 0)
        std::swap(b[j], b[j - 1]);
      else
        break;
    }
  bool pseudo = false;
  for (int i = 0; i < 3; ++i) {
    int decided = 0;
    const int c = compare_upto(g, b[i], b[i + 1], top_level, &decided);
    if (g.over_budget()) return '?';
    if (c == 0) return 0;
    if (decided == k5) pseudo = true;
  }
  if (g.over_budget()) return '?';
  double p[4][3];
  const CH_ATOM& c = m.adj->atoms[centre];
  for (int i = 0; i < 4; ++i) {
    const std::int16_t a = g.node(b[i]).atom;
    const CH_ATOM& x = a == 0 ? c : m.adj->atoms[a];
    p[i][0] = x.x;
    p[i][1] = x.y;
    p[i][2] = x.z3;
  }
  return chirality(p, pseudo);
}

}  // namespace cip
