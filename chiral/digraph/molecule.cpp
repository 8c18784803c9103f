// The molecule facts the rules read, worked out once per scan: atomic numbers, the
// mancude ring atoms (a ring double bond's duplicate stands for the mean atomic number
// of the ring partners it could have), and the cis/trans descriptor of every
// stereogenic double bond from the coordinates.
#include <cmath>
#include <functional>

#include "chiral/digraph/digraph.h"
#include "lib/mass_numbers.h"
#include "lib/runtime.h"
#include "lib/types.h"

namespace cip {

namespace {

constexpr std::int32_t kDoubleBondBudget = 20000;
constexpr int kSmallestStereoRing = 8;

// Bonds on a cycle (not bridges), by the lowest reachable discovery time.
std::vector<std::vector<std::uint8_t>> ring_bonds(const CH_ADJACENCY& adj) {
  const int n = adj.natoms;
  std::vector<std::vector<std::uint8_t>> ring(static_cast<std::size_t>(n) + 1);
  for (int a = 1; a <= n; ++a) ring[a].assign(static_cast<std::size_t>(adj.atoms[a].count), 0);
  std::vector<int> disc(static_cast<std::size_t>(n) + 1, 0),
      low(static_cast<std::size_t>(n) + 1, 0);
  int t = 0;
  struct Frame {
    int atom, parent_edge_atom;
    std::int32_t next;
  };
  for (int s = 1; s <= n; ++s) {
    if (disc[s]) continue;
    std::vector<Frame> stack{{s, 0, 0}};
    disc[s] = low[s] = ++t;
    while (!stack.empty()) {
      Frame& f = stack.back();
      const CH_ATOM& A = adj.atoms[f.atom];
      if (f.next < A.count) {
        const CH_NEIGHBOUR& b = adj.bonds[static_cast<std::size_t>(A.first + f.next++)];
        const int x = b.atom;
        if (x < 1 || x > n || x == f.atom || x == f.parent_edge_atom) continue;
        if (disc[x]) {
          low[f.atom] = std::min(low[f.atom], disc[x]);
        } else {
          disc[x] = low[x] = ++t;
          stack.push_back({x, f.atom, 0});
        }
      } else {
        const int a = f.atom, p = f.parent_edge_atom;
        stack.pop_back();
        if (p) low[p] = std::min(low[p], low[a]);
      }
    }
  }
  // A bond a-x is a bridge when the deeper end cannot reach above itself.
  for (int a = 1; a <= n; ++a) {
    const CH_ATOM& A = adj.atoms[a];
    for (std::int32_t k = 0; k < A.count; ++k) {
      const int x = adj.bonds[static_cast<std::size_t>(A.first + k)].atom;
      if (x < 1 || x > n || x == a) continue;
      const int deep = disc[x] > disc[a] ? x : a, shallow = deep == x ? a : x;
      const bool bridge = low[deep] > disc[shallow];
      ring[a][static_cast<std::size_t>(k)] = !bridge;
    }
  }
  return ring;
}

// Whether a and b lie on a ring of fewer than kSmallestStereoRing atoms.
bool in_small_ring(const CH_ADJACENCY& adj, int a, int b) {
  std::vector<std::pair<int, int>> frontier{{a, 0}};
  std::vector<int> seen{a};
  for (int depth = 1; depth < kSmallestStereoRing; ++depth) {
    std::vector<std::pair<int, int>> next;
    for (auto [x, from] : frontier)
      for (const CH_NEIGHBOUR* nb = adj.begin(static_cast<std::int16_t>(x));
           nb != adj.end(static_cast<std::int16_t>(x)); ++nb) {
        const int y = nb->atom;
        if (x == a && y == b) continue;
        if (y == b) return true;
        if (y < 1 || y > adj.natoms || y == from) continue;
        if (std::find(seen.begin(), seen.end(), y) != seen.end()) continue;
        seen.push_back(y);
        next.push_back({y, x});
      }
    frontier.swap(next);
  }
  return false;
}

// Whether atom a lies on a ring of five atoms.
bool in_ring_of_five(const CH_ADJACENCY& adj, int a) {
  std::vector<int> path{a};
  std::function<bool(int)> walk = [&](int x) {
    for (const CH_NEIGHBOUR* nb = adj.begin(static_cast<std::int16_t>(x));
         nb != adj.end(static_cast<std::int16_t>(x)); ++nb) {
      const int y = nb->atom;
      if (y < 1 || y > adj.natoms) continue;
      if (y == a && path.size() == 5) return true;
      if (path.size() >= 5 || std::find(path.begin(), path.end(), y) != path.end()) continue;
      path.push_back(y);
      if (walk(y)) return true;
      path.pop_back();
    }
    return false;
  };
  return walk(a);
}

struct P3 {
  double x, y, z;
};
P3 pos(const CH_ADJACENCY& adj, int a) {
  const CH_ATOM& c = adj.atoms[a];
  return {c.x, c.y, c.z3};
}
P3 sub(P3 a, P3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double dot(P3 a, P3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The higher-ranked of an end atom's substituents other than its partner, 0 on a tie.
int top_substituent(const Molecule& m, int end, int partner, int level) {
  std::vector<int> others;
  for (const CH_NEIGHBOUR* b = m.adj->begin(static_cast<std::int16_t>(end));
       b != m.adj->end(static_cast<std::int16_t>(end)); ++b)
    if (b->atom != partner && b->atom >= 1 && b->atom <= m.natoms) others.push_back(b->atom);
  if (others.size() == 1) return others[0];
  if (others.size() != 2) return 0;
  Digraph g(m, kDoubleBondBudget);
  g.reset(static_cast<std::int16_t>(end), 0);
  std::int32_t na = -1, nb = -1;
  for (std::int32_t i = g.node(0).first_child; i < g.node(0).first_child + g.node(0).n_children;
       ++i) {
    if (g.node(i).atom == others[0] && na < 0)
      na = i;
    else if (g.node(i).atom == others[1] && nb < 0)
      nb = i;
  }
  if (na < 0 || nb < 0) return 0;
  int decided = 0;
  const int c = compare_upto(g, na, nb, level, &decided);
  if (c == 0 || g.over_budget()) return 0;
  return c > 0 ? others[0] : others[1];
}

// Bonds an atom of the element has when neutral: 0 for an element not of the mancude
// rings the rules read.
int usual_valence(int z) {
  switch (z) {
    case 6:
    case 14:
    case 32:
      return 4;
    case 5:
    case 7:
    case 15:
    case 33:
      return 3;
    case 8:
    case 16:
    case 34:
      return 2;
    default:
      return 0;
  }
}

int multiple_bonds(const Molecule& m, int a) {
  int n = 0;
  for (const CH_NEIGHBOUR* b = m.adj->begin(static_cast<std::int16_t>(a));
       b != m.adj->end(static_cast<std::int16_t>(a)); ++b)
    if (m.order(*b) >= 2) ++n;
  return n;
}

}  // namespace

char cis_trans(const CH_ADJACENCY& adj, int a, int x, int ta, int tx) {
  const P3 axis = sub(pos(adj, x), pos(adj, a));
  const double len2 = dot(axis, axis);
  if (len2 <= 0) return 0;
  auto perp = [&](P3 v) {
    const double f = dot(v, axis) / len2;
    return P3{v.x - f * axis.x, v.y - f * axis.y, v.z - f * axis.z};
  };
  const double side =
      dot(perp(sub(pos(adj, ta), pos(adj, a))), perp(sub(pos(adj, tx), pos(adj, x))));
  if (std::fabs(side) < 1e-6) return 0;
  return side > 0 ? 'Z' : 'E';
}

int Molecule::order(const CH_NEIGHBOUR& b) const {
  return b.btype == BT_DOUBLE ? 2 : b.btype == BT_TRIPLE ? 3 : 1;
}

char Molecule::bond_stereo(std::int16_t a, std::int16_t b) const {
  if (!any_double_bond_stereo) return 0;
  for (const auto& [x, s] : double_bond[static_cast<std::size_t>(a)])
    if (x == b) return s;
  return 0;
}

bool Molecule::tied_cis_trans(std::int16_t a, std::int16_t b) const {
  if (!any_tied_double_bond) return false;
  const auto& v = tied_double_bond[static_cast<std::size_t>(a)];
  return std::find(v.begin(), v.end(), b) != v.end();
}

void prepare_molecule(const CH_ADJACENCY& adj, Molecule* m) {
  m->adj = &adj;
  m->natoms = adj.natoms;
  const std::size_t n1 = static_cast<std::size_t>(adj.natoms) + 1;
  m->z10.assign(n1, 0);
  m->mancude.assign(n1, 0);
  m->aromatic.assign(n1, 0);
  m->mass.assign(n1, 0);
  m->double_bond.assign(n1, {});
  m->tied_double_bond.assign(n1, {});
  m->isotopes = m->several_centres = m->any_double_bond_stereo = false;
  m->any_tied_double_bond = false;
  for (int a = 1; a <= adj.natoms; ++a) m->z10[a] = static_cast<std::int16_t>(10 * adj.atoms[a].z);
  // The mass numbers the host keeps; a molecule it cannot find has none, and the
  // scan goes on without them.
  if (adj.mol != 0 && adj.natoms > 0 && !UTL_ERROR_PENDING()) {
    const std::int32_t given = PC_MOL_MASS_NUMBERS(adj.mol, m->mass.data() + 1, adj.natoms);
    if (given < 0) UTL_ERROR_CLEAR();
    m->isotopes = given > 0;
  }

  // Mancude atoms: ring atoms of a ring double bond (or an aromatic-type bond) that
  // take one double bond in some Kekule structure (one given, or one valence beyond
  // their neighbours: not a pyrrole's nitrogen), kept only where at least two such
  // ring neighbours make the double bonds movable (a lone ring double bond stays as
  // it is).
  const auto ring = ring_bonds(adj);
  std::vector<std::uint8_t> in_system(n1, 0);
  for (int a = 1; a <= adj.natoms; ++a) {
    int doubles = 0, triples = 0;
    bool ring_pi = false;
    for (std::int32_t k = 0; k < adj.atoms[a].count; ++k) {
      const CH_NEIGHBOUR& b = adj.bonds[static_cast<std::size_t>(adj.atoms[a].first + k)];
      if (b.btype == BT_AROMATIC) m->aromatic[a] = 1;
      doubles += b.btype == BT_DOUBLE;
      triples += b.btype == BT_TRIPLE;
      if (ring[a][static_cast<std::size_t>(k)] && (b.btype == BT_DOUBLE || b.btype == BT_AROMATIC))
        ring_pi = true;
    }
    // An aromatic heteroatom whose neighbours fill its valence takes a double bond
    // as a pyridinium's does (a charge the molecule does not keep), unless it lies in
    // a five-membered ring, as a pyrrole's, a furan's or a thiophene's does.
    const bool takes_double =
        doubles == 1 || adj.atoms[a].count < usual_valence(adj.atoms[a].z) ||
        (adj.atoms[a].z != 6 && adj.atoms[a].count == usual_valence(adj.atoms[a].z) &&
         !in_ring_of_five(adj, a));
    if (ring_pi && doubles <= 1 && triples == 0 && takes_double) in_system[a] = 1;
  }
  auto system_neighbours = [&](int a) {
    int n = 0;
    for (std::int32_t k = 0; k < adj.atoms[a].count; ++k) {
      const CH_NEIGHBOUR& b = adj.bonds[static_cast<std::size_t>(adj.atoms[a].first + k)];
      if (ring[a][static_cast<std::size_t>(k)] && b.atom >= 1 && b.atom <= adj.natoms &&
          in_system[b.atom])
        ++n;
    }
    return n;
  };
  for (bool peeled = true; peeled;) {
    peeled = false;
    for (int a = 1; a <= adj.natoms; ++a)
      if (in_system[a] && system_neighbours(a) < 2) in_system[a] = 0, peeled = true;
  }
  for (int a = 1; a <= adj.natoms; ++a) {
    if (!in_system[a]) continue;
    int sum = 0, count = 0;
    for (std::int32_t k = 0; k < adj.atoms[a].count; ++k) {
      const CH_NEIGHBOUR& b = adj.bonds[static_cast<std::size_t>(adj.atoms[a].first + k)];
      if (!ring[a][static_cast<std::size_t>(k)] || b.atom < 1 || b.atom > adj.natoms) continue;
      if (!in_system[b.atom]) continue;
      sum += 10 * adj.atoms[b.atom].z;
      ++count;
    }
    m->mancude[a] = static_cast<std::int16_t>((sum + count / 2) / count);
  }

  int centres = 0;
  for (std::int16_t a = 1; a <= adj.natoms; ++a)
    if (centre_branches(*m, a) == 4) ++centres;
  m->several_centres = centres >= 2;

  // Stereogenic double bonds: each end with one or two other substituents, one of
  // them ranking higher, and no ring of fewer than eight atoms through the bond.
  // Ends told apart by rules 1 and 2 first; then, again and again while new ones
  // are found, ends that rule 3 tells apart by the bonds found so far.
  // tied: record the bonds left tied instead.
  auto pass = [&](int level, bool tied) {
    int found = 0;
    for (int a = 1; a <= adj.natoms; ++a)
      for (const CH_NEIGHBOUR* b = adj.begin(static_cast<std::int16_t>(a));
           b != adj.end(static_cast<std::int16_t>(a)); ++b) {
        const int x = b->atom;
        if (b->btype != BT_DOUBLE || x <= a || x > adj.natoms) continue;
        if (m->bond_stereo(static_cast<std::int16_t>(a), static_cast<std::int16_t>(x))) continue;
        if (adj.atoms[a].count < 2 || adj.atoms[x].count < 2) continue;
        if (adj.atoms[a].count > 3 || adj.atoms[x].count > 3) continue;
        if (multiple_bonds(*m, a) > 1 || multiple_bonds(*m, x) > 1) continue;
        if (in_small_ring(adj, a, x)) continue;
        if (tied) {
          m->tied_double_bond[static_cast<std::size_t>(a)].push_back(static_cast<std::int16_t>(x));
          m->tied_double_bond[static_cast<std::size_t>(x)].push_back(static_cast<std::int16_t>(a));
          m->any_tied_double_bond = true;
          continue;
        }
        const int ta = top_substituent(*m, a, x, level), tx = top_substituent(*m, x, a, level);
        if (ta == 0 || tx == 0) continue;
        const char s = cis_trans(adj, a, x, ta, tx);
        if (s == 0) continue;
        m->double_bond[static_cast<std::size_t>(a)].push_back({static_cast<std::int16_t>(x), s});
        m->double_bond[static_cast<std::size_t>(x)].push_back({static_cast<std::int16_t>(a), s});
        m->any_double_bond_stereo = true;
        ++found;
      }
    return found;
  };
  pass(k2, false);
  while (m->any_double_bond_stereo && pass(k3, false) > 0) {
  }
  pass(k3, true);
  // A tied double bond or an allene's axis inside a digraph may be the only second
  // stereogenic unit.
  if (m->any_tied_double_bond) m->several_centres = true;
  for (int a = 1; a <= adj.natoms && !m->several_centres; ++a)
    if (adj.atoms[a].count == 2 && multiple_bonds(*m, a) == 2) m->several_centres = true;
}

}  // namespace cip
