// Auxiliary descriptors, from the outside in: a stereocentre met inside a centre's
// digraph is labelled there, its branches being its own children (ranked by every
// rule, which labels the centres farther out first) and the way back to the root.
// The way back is compared with each child by atomic numbers, sphere by sphere, as
// the digraph would be seen from that centre; when they stay equal it ranks first.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "chiral/digraph/digraph.h"

namespace cip {

namespace {

// A node of the digraph seen from a node inside it: `up` nodes lie on the way back
// to the root, their children being their other children and their own parent.
struct Seen {
  std::int32_t node;
  bool up;
  std::int32_t from;  // the child an up node was reached from
};

constexpr int kWayBackSpheres = 40;

// The digraph seen from one node by atomic numbers: the children of an up node are
// its other children and its parent, the parent in its place among them by the same
// comparison (worked out once per up node and the child it is reached from).
class SeenFrom {
 public:
  explicit SeenFrom(Digraph& g) : g_(g) {}

  // > 0 when a outranks b by atomic numbers, sphere by sphere; 0 on a tie.
  int compare(const Seen& a, const Seen& b) {
    const int za0 = g_.node(a.node).z10, zb0 = g_.node(b.node).z10;
    if (za0 != zb0) return za0 > zb0 ? 1 : -1;
    std::vector<Seen> qa{a}, qb{b}, na, nb;
    for (int sphere = 0; sphere < kWayBackSpheres && !qa.empty() && !g_.over_budget(); ++sphere) {
      na.clear();
      nb.clear();
      for (std::size_t i = 0; i < std::min(qa.size(), qb.size()); ++i) {
        const std::size_t fa = na.size(), fb = nb.size();
        children(qa[i], &na);
        children(qb[i], &nb);
        const std::size_t la = na.size() - fa, lb = nb.size() - fb;
        for (std::size_t j = 0; j < std::max(la, lb); ++j) {
          const int za = j < la ? g_.node(na[fa + j].node).z10 : -1;
          const int zb = j < lb ? g_.node(nb[fb + j].node).z10 : -1;
          if (za != zb) return za > zb ? 1 : -1;
        }
      }
      if (qa.size() != qb.size()) return qa.size() > qb.size() ? 1 : -1;
      qa.swap(na);
      qb.swap(nb);
    }
    return 0;
  }

  // Appends the children of s to out.
  void children(const Seen& s, std::vector<Seen>* out) {
    if (!s.up) {
      kids_.clear();
      g_.ordered(s.node, k1a, &kids_);
      for (std::int32_t k : kids_) out->push_back({k, false, 0});
      return;
    }
    const std::int64_t key = (static_cast<std::int64_t>(s.node) << 32) | s.from;
    const std::int32_t parent = g_.node(s.node).parent;
    auto it = g_.seen_up().find(key);
    if (it == g_.seen_up().end()) {
      std::vector<std::int32_t> kids, list;
      g_.ordered(s.node, k1a, &kids);
      for (std::int32_t k : kids)
        if (k != s.from) list.push_back(k);
      if (parent >= 0) {
        std::size_t at = 0;
        while (at < list.size() && compare({list[at], false, 0}, {parent, true, s.node}) > 0) ++at;
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), parent);
      }
      it = g_.seen_up().emplace(key, std::move(list)).first;
    }
    for (std::int32_t k : it->second)
      out->push_back(k == parent ? Seen{k, true, s.node} : Seen{k, false, 0});
  }

 private:
  Digraph& g_;
  std::vector<std::int32_t> kids_;
};

// > 0 when child c of node n outranks the way back from n by atomic numbers, sphere
// by sphere, as the digraph is seen from n; the way back wins a tie.
int child_against_way_back(Digraph& g, std::int32_t n, std::int32_t c) {
  SeenFrom seen(g);
  const int r = seen.compare({c, false, 0}, {g.node(n).parent, true, n});
  return r > 0 ? 1 : -1;
}

}  // namespace

char Digraph::aux(std::int32_t n) {
  if (n <= 0) return 0;
  const Node& x0 = nodes_[static_cast<std::size_t>(n)];
  if (x0.duplicate || x0.atom == 0) return 0;
  if (aux_[static_cast<std::size_t>(n)] != -1) return aux_[static_cast<std::size_t>(n)];
  aux_[static_cast<std::size_t>(n)] = 0;
  const std::int16_t atom = x0.atom;
  if (centre_branches(mol_, atom) != 4) return 0;
  if (!nodes_[static_cast<std::size_t>(n)].expanded) expand(n);
  // One branch per neighbour atom: the extra duplicates of a multiple bond are not
  // branches of the centre.
  std::vector<std::int32_t> kids;
  {
    const Node& x = nodes_[static_cast<std::size_t>(n)];
    for (std::int32_t k = x.first_child; k < x.first_child + x.n_children; ++k) {
      const Node& c = nodes_[static_cast<std::size_t>(k)];
      bool seen = false;
      for (std::int32_t o : kids)
        if (nodes_[static_cast<std::size_t>(o)].atom == c.atom) seen = true;
      if (!seen) kids.push_back(k);
    }
  }
  if (kids.size() > 3 || kids.empty()) return 0;
  // Rank the children by every rule; the deciding rule of each neighbouring pair.
  BranchComparer pairs(*this, k5);
  auto sort = [&](int level) { pairs.rank(kids, level); };
  // As at the root (label_centre): rule 6 must tell apart a pair it was not chosen in.
  bool pseudo = false, rule6_reaches = false;
  auto first_tie = [&](int level) {
    const BranchComparer::Ties t = pairs.ties(kids, level);
    pseudo = t.pseudo;
    rule6_reaches = t.rule6_reaches;
    return t.first;
  };
  // The way back goes in at its place; a missing fourth valence is a phantom, last.
  auto read = [&]() -> char {
    std::vector<std::int16_t> order;  // atoms, highest first; 0 for the phantom
    const std::int16_t back =
        nodes_[static_cast<std::size_t>(nodes_[static_cast<std::size_t>(n)].parent)].atom;
    bool placed = false;
    for (std::int32_t k : kids) {
      if (!placed && child_against_way_back(*this, n, k) < 0) {
        order.push_back(back);
        placed = true;
      }
      order.push_back(nodes_[static_cast<std::size_t>(k)].atom);
    }
    if (!placed) order.push_back(back);
    while (order.size() < 4) order.push_back(0);
    if (order.size() != 4) return 0;
    const CH_ATOM& centre = mol_.adj->atoms[atom];
    double p[4][3];
    for (int i = 0; i < 4; ++i) {
      const CH_ATOM& a = order[static_cast<std::size_t>(i)] == 0
                             ? centre
                             : mol_.adj->atoms[order[static_cast<std::size_t>(i)]];
      p[i][0] = a.x;
      p[i][1] = a.y;
      p[i][2] = a.z3;
    }
    return chirality(p, pseudo);
  };
  sort(k5);
  const int tie = first_tie(k5);
  char label = 0;
  if (over_) return 0;
  if (tie < 0) {
    label = read();
  } else {
    const std::int32_t tied_node = kids[static_cast<std::size_t>(tie)];
    if (!ring_through(mol_, atom, nodes_[static_cast<std::size_t>(tied_node)].atom)) return 0;
    // Rule 6 inside the digraph, with each child of the tied set as the reference
    // in turn (as at the root: every choice must give one label); the reference of
    // the centre whose digraph this is is put back afterwards.
    std::vector<std::int16_t> tied;
    for (std::size_t a = static_cast<std::size_t>(tie); a < kids.size(); ++a) {
      int d = 0;
      if (a == static_cast<std::size_t>(tie) || pairs.compare(tied_node, kids[a], k5, &d) == 0)
        tied.push_back(nodes_[static_cast<std::size_t>(kids[a])].atom);
    }
    const std::vector<std::int32_t> ranked = kids;
    const std::int16_t outer = reference6_;
    for (std::int16_t ref : tied) {
      kids = ranked;
      set_reference6(ref);
      sort(k6);
      const bool told = first_tie(k6) < 0 && rule6_reaches && !over_;
      const char l = told ? read() : 0;
      if (l == 0 || l == '?' || (label != 0 && l != label)) {
        label = 0;
        break;
      }
      label = l;
    }
    set_reference6(outer);
  }
  if (label == '?') label = 0;
  aux_[static_cast<std::size_t>(n)] = label;
  return label;
}

char Digraph::aux_cis_trans(std::int32_t n) {
  if (n <= 0) return 0;
  if (aux_cis_trans_[static_cast<std::size_t>(n)] != -1)
    return aux_cis_trans_[static_cast<std::size_t>(n)];
  aux_cis_trans_[static_cast<std::size_t>(n)] = 0;
  const Node y = nodes_[static_cast<std::size_t>(n)];
  if (y.duplicate || y.atom == 0 || y.bond_order != 2 || y.parent <= 0) return 0;
  const std::int32_t xi = y.parent;
  const Node x = nodes_[static_cast<std::size_t>(xi)];
  const CH_ADJACENCY& adj = *mol_.adj;
  // A double bond, or an allene's axis (y the central atom of two double bonds):
  // the far end is y itself or y's partner beyond it.
  bool allene = false;
  if (!mol_.tied_cis_trans(x.atom, y.atom)) {
    int doubles = 0;
    for (const CH_NEIGHBOUR* b = adj.begin(y.atom); b != adj.end(y.atom); ++b)
      if (mol_.order(*b) == 2) ++doubles;
    if (adj.atoms[y.atom].count != 2 || doubles != 2 || adj.atoms[x.atom].count > 3) return 0;
    allene = true;
  }
  // The near end's substituents: the way back and at most one other child.
  std::int32_t other = -1;
  for (std::int32_t k = x.first_child; k < x.first_child + x.n_children; ++k) {
    const Node& c = nodes_[static_cast<std::size_t>(k)];
    if (k != n && !c.duplicate && c.atom != 0) other = k;
  }
  const std::int16_t back = nodes_[static_cast<std::size_t>(x.parent)].atom;
  const std::int16_t top_x = other >= 0 && child_against_way_back(*this, xi, other) > 0
                                 ? nodes_[static_cast<std::size_t>(other)].atom
                                 : back;
  // The real children of node i other than duplicates of `not_atom`.
  auto real_children = [&](std::int32_t i, std::int16_t not_atom) {
    if (!nodes_[static_cast<std::size_t>(i)].expanded) expand(i);
    std::vector<std::int32_t> out;
    const Node& p = nodes_[static_cast<std::size_t>(i)];
    for (std::int32_t k = p.first_child; k < p.first_child + p.n_children; ++k) {
      const Node& c = nodes_[static_cast<std::size_t>(k)];
      if (c.atom != 0 && c.atom != not_atom) out.push_back(k);
    }
    return out;
  };
  std::int32_t far = n;
  std::int16_t before_far = x.atom;
  if (allene) {
    far = -1;
    for (std::int32_t k : real_children(n, x.atom))
      if (!nodes_[static_cast<std::size_t>(k)].duplicate) far = k;
    if (far < 0) return 0;
    before_far = y.atom;
  }
  const std::vector<std::int32_t> kids = real_children(far, before_far);
  if (kids.empty() || kids.size() > 2) return 0;
  std::int32_t top = kids[0];
  bool pseudo = false;
  if (kids.size() == 2) {
    int d = 0;
    const int c = compare_upto(*this, kids[0], kids[1], k5, &d);
    if (c == 0 || over_) return 0;
    if (c < 0) top = kids[1];
    pseudo = d >= k4a;
  }
  const std::int16_t far_atom = nodes_[static_cast<std::size_t>(far)].atom;
  const std::int16_t top_far = nodes_[static_cast<std::size_t>(top)].atom;
  char label = 0;
  if (allene) {
    // P when the near end's first substituent turns clockwise into the far end's,
    // seen along the axis: the sign of the torsion angle.
    const CH_ATOM &a = adj.atoms[top_x], &b = adj.atoms[x.atom], &c = adj.atoms[far_atom],
                  &d = adj.atoms[top_far];
    const double b1[3] = {b.x - a.x, b.y - a.y, b.z3 - a.z3};
    const double b2[3] = {c.x - b.x, c.y - b.y, c.z3 - b.z3};
    const double b3[3] = {d.x - c.x, d.y - c.y, d.z3 - c.z3};
    const double n2[3] = {b2[1] * b3[2] - b2[2] * b3[1], b2[2] * b3[0] - b2[0] * b3[2],
                          b2[0] * b3[1] - b2[1] * b3[0]};
    const double sine = b1[0] * n2[0] + b1[1] * n2[1] + b1[2] * n2[2];
    if (std::fabs(sine) > 1e-6) label = sine > 0 ? 'P' : 'M';
    if (label && pseudo) label = label == 'P' ? 'p' : 'm';
  } else {
    const char s = cis_trans(adj, x.atom, y.atom, top_x, top_far);
    label = s == 0 ? 0 : pseudo ? static_cast<char>(s == 'Z' ? 'z' : 'e') : s;
  }
  aux_cis_trans_[static_cast<std::size_t>(n)] = label;
  return label;
}

char chirality(const double p[4][3], bool pseudo) {
  double u[3], v[3], w[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = p[0][k] - p[3][k];
    v[k] = p[1][k] - p[3][k];
    w[k] = p[2][k] - p[3][k];
  }
  const double vol = u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
                     u[2] * (v[0] * w[1] - v[1] * w[0]);
  // A flat centre has no configuration to read.
  if (std::fabs(vol) < 1e-4) return '?';
  const bool r = vol < 0;
  return pseudo ? (r ? 'r' : 's') : (r ? 'R' : 'S');
}

}  // namespace cip
