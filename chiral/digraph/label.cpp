// One centre: its branches ranked by the rules in turn, then R or S from the
// coordinates (lower case when rule 5 told one pair of branches apart as mirror images). A lone
// pair or a missing valence is a phantom branch that sits at the centre itself, which lies on the
// same side of the other three as the phantom's true direction.
#include <algorithm>
#include <array>

#include "chiral/digraph/digraph.h"

namespace cip {

bool ring_through(const Molecule& m, std::int16_t centre, std::int16_t a) {
  if (a < 1 || a > m.natoms) return false;
  std::vector<std::uint8_t> seen(static_cast<std::size_t>(m.natoms) + 1, 0);
  std::vector<std::int16_t> stack{a};
  seen[static_cast<std::size_t>(a)] = 1;
  seen[static_cast<std::size_t>(centre)] = 1;
  while (!stack.empty()) {
    const std::int16_t x = stack.back();
    stack.pop_back();
    for (const CH_NEIGHBOUR* n = m.adj->begin(x); n != m.adj->end(x); ++n) {
      if (n->atom < 1 || n->atom > m.natoms) continue;
      if (n->atom == centre && x != a) return true;  // back at the centre another way
      if (seen[static_cast<std::size_t>(n->atom)]) continue;
      seen[static_cast<std::size_t>(n->atom)] = 1;
      stack.push_back(n->atom);
    }
  }
  return false;
}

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
  BranchComparer pairs(g, top_level < k5 ? top_level : k5);
  auto sort = [&](int level) { pairs.rank(b, level); };
  // The first pair the rules leave tied, -1 when all are told apart.
  bool pseudo = false, rule6_reaches = false;
  auto first_tie = [&](int level) {
    const BranchComparer::Ties t = pairs.ties(b, level);
    pseudo = t.pseudo;
    rule6_reaches = t.rule6_reaches;
    return t.first;
  };
  auto read = [&] {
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
  };
  const int level = top_level < k5 ? top_level : k5;
  sort(level);
  const int tie = first_tie(level);
  if (g.over_budget()) return '?';
  if (tie < 0) return read();
  if (top_level < k6 || !ring_through(m, centre, g.node(b[tie]).atom)) return 0;
  // Rule 6 with each branch of the tied set as the reference in turn: a centre whose
  // branches are alike by symmetry gets the same label from every choice; one
  // whose labels differ (a cage, whose branches are all alike) is no centre.
  std::vector<std::int16_t> tied{g.node(b[tie]).atom};
  for (int i = tie + 1; i < 4; ++i) {
    int decided = 0;
    if (pairs.compare(b[tie], b[i], level, &decided) == 0) tied.push_back(g.node(b[i]).atom);
  }
  const std::array<std::int32_t, 4> ranked{b[0], b[1], b[2], b[3]};
  char label = 0;
  for (std::int16_t ref : tied) {
    std::copy(ranked.begin(), ranked.end(), b);
    g.set_reference6(ref);
    sort(k6);
    const bool told = first_tie(k6) < 0 && rule6_reaches;
    if (g.over_budget()) return '?';
    const char l = told ? read() : 0;
    if (l == 0 || l == '?' || (label != 0 && l != label)) return 0;
    label = l;
  }
  return label;
}

}  // namespace cip
