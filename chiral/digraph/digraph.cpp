// The digraph's growth: a node's children are made the first time a rule looks
// below it. A real atom gets one child per bond away from its parent, a duplicate for
// each further bond of a multiple bond, a duplicate where a path meets itself, and
// an atom of a mancude ring system one duplicate of the mean atomic number of the
// atoms it could stand for, whatever Kekule structure the bonds were given in.
#include "chiral/digraph/digraph.h"

#include <algorithm>

namespace cip {

void Digraph::reset(std::int16_t root, int branches) {
  nodes_.clear();
  aux_.clear();
  aux_cis_trans_.clear();
  seen_up_.clear();
  for (int l = 0; l < kLevels; ++l)
    for (int r = 0; r < kReferences; ++r) {
      sorted_at_[l][r].clear();
      pool_[l][r].clear();
      ties_[l][r].clear();
    }
  over_ = false;
  reference6_ = 0;
  add(-1, root, mol_.z10[root], false, 0, 0);
  // The root's branches are its neighbours themselves: a multiple bond of the centre
  // (S=O, P=O) puts no duplicate beside them; the lone pair is a phantom.
  Node& r = nodes_[0];
  r.first_child = static_cast<std::int32_t>(nodes_.size());
  const CH_ADJACENCY& adj = *mol_.adj;
  int made = 0;
  for (const CH_NEIGHBOUR* b = adj.begin(root); b != adj.end(root); ++b) {
    if (b->atom < 1 || b->atom > mol_.natoms || b->atom == root) continue;
    add(0, b->atom, mol_.z10[b->atom], false, 1, static_cast<std::int16_t>(mol_.order(*b)));
    ++made;
  }
  for (; made < branches; ++made) add(0, 0, 0, false, 1, 0);
  nodes_[0].n_children = made;
  nodes_[0].expanded = true;
}

std::int32_t Digraph::add(std::int32_t parent, std::int16_t atom, std::int16_t z10, bool duplicate,
                          std::int16_t ref_depth, std::int16_t bond_order) {
  Node n;
  n.parent = parent;
  n.atom = atom;
  n.depth = parent < 0
                ? 0
                : static_cast<std::int16_t>(nodes_[static_cast<std::size_t>(parent)].depth + 1);
  n.z10 = z10;
  n.duplicate = duplicate;
  n.ref_depth = duplicate ? ref_depth : n.depth;
  n.bond_order = bond_order;
  // Duplicates and phantoms end their paths.
  n.expanded = duplicate || atom == 0;
  nodes_.push_back(n);
  aux_.push_back(-1);
  aux_cis_trans_.push_back(-1);
  return static_cast<std::int32_t>(nodes_.size() - 1);
}

void Digraph::set_reference6(std::int16_t atom) {
  reference6_ = atom;
  // The orders that read rule 6 were made for another reference.
  for (int r = 0; r < kReferences; ++r) {
    std::fill(sorted_at_[k6][r].begin(), sorted_at_[k6][r].end(), -1);
    pool_[k6][r].clear();
    ties_[k6][r].clear();
  }
}

bool Digraph::on_path(std::int32_t i, std::int16_t atom) const {
  for (std::int32_t k = i; k >= 0; k = nodes_[static_cast<std::size_t>(k)].parent)
    if (nodes_[static_cast<std::size_t>(k)].atom == atom) return true;
  return false;
}

void Digraph::expand(std::int32_t i) {
  nodes_[static_cast<std::size_t>(i)].expanded = true;
  const Node me = nodes_[static_cast<std::size_t>(i)];
  const CH_ADJACENCY& adj = *mol_.adj;
  const std::int16_t parent_atom =
      me.parent >= 0 ? nodes_[static_cast<std::size_t>(me.parent)].atom : 0;
  const std::int32_t deg = adj.atoms[me.atom].count;
  if (static_cast<std::int32_t>(nodes_.size()) + 2 * deg + 4 > budget_) {
    over_ = true;
    return;
  }
  const std::int32_t first = static_cast<std::int32_t>(nodes_.size());
  const bool mancude = mol_.mancude[me.atom] != 0;
  const std::int16_t d = static_cast<std::int16_t>(me.depth + 1);
  bool parent_seen = false;
  for (const CH_NEIGHBOUR* b = adj.begin(me.atom); b != adj.end(me.atom); ++b) {
    const std::int16_t x = b->atom;
    if (x < 1 || x > mol_.natoms || x == me.atom) continue;
    // Between two mancude atoms the double bonds are those of no one Kekule
    // structure: the atom's one duplicate is added below.
    const int order = mancude && mol_.mancude[x] != 0 ? 1 : mol_.order(*b);
    const std::int16_t xz = mol_.z10[x];
    const std::int16_t partner_z = xz;
    if (x == parent_atom && !parent_seen) {
      parent_seen = true;
      // A multiple bond to the centre itself (S=O, P=O, P=S) counts as single: the
      // centre's neighbours stand for themselves.
      if (me.parent == 0) continue;
      for (int k = 1; k < order; ++k)
        add(i, x, partner_z, true, me.depth > 0 ? static_cast<std::int16_t>(me.depth - 1) : 0,
            static_cast<std::int16_t>(order));
      continue;
    }
    std::int16_t ancestor_depth = -1;
    for (std::int32_t k = me.parent; k >= 0; k = nodes_[static_cast<std::size_t>(k)].parent)
      if (nodes_[static_cast<std::size_t>(k)].atom == x) {
        ancestor_depth = nodes_[static_cast<std::size_t>(k)].depth;
        break;
      }
    if (ancestor_depth >= 0) {
      add(i, x, xz, true, ancestor_depth, static_cast<std::int16_t>(order));
      for (int k = 1; k < order; ++k)
        add(i, x, partner_z, true, ancestor_depth, static_cast<std::int16_t>(order));
      continue;
    }
    add(i, x, xz, false, d, static_cast<std::int16_t>(order));
    for (int k = 1; k < order; ++k) add(i, x, partner_z, true, d, static_cast<std::int16_t>(order));
  }
  // A mancude atom has one double bond in every Kekule structure, to one partner or
  // another: one duplicate, of the mean atomic number of its possible partners, at
  // its own distance whichever way the digraph reached it.
  if (mancude) add(i, me.atom, mol_.mancude[me.atom], true, d, 1);
  Node& n = nodes_[static_cast<std::size_t>(i)];
  n.first_child = first;
  n.n_children = static_cast<std::int32_t>(nodes_.size()) - first;
}

namespace {

// The level whose order a level refines: rule 4c and rule 5 read nothing of rule 4b
// without a reference, rule 6 follows the constitutional rules.
int base_level(int level) {
  switch (level) {
    case k4c:
      return k4a;
    case k6:
      return k3;
    default:
      return level - 1;
  }
}

}  // namespace

void Digraph::ordered(std::int32_t i, int level, std::vector<std::int32_t>* out, char reference) {
  if (!nodes_[static_cast<std::size_t>(i)].expanded) expand(i);
  const std::int32_t first = nodes_[static_cast<std::size_t>(i)].first_child;
  const std::int32_t count = nodes_[static_cast<std::size_t>(i)].n_children;
  if (count == 0) return;
  // Only rules 4b and 5 read the reference, and only the one the order is made for.
  if (level != k4b && level != k5) reference = 0;
  const int slot = reference == 'R' ? 1 : reference == 'S' ? 2 : 0;
  // A rule that tells nothing apart here leaves the order of the level below:
  // inside a branch, rules 4b and 5 read descriptors against the branch's reference
  // alone, and without one leave the sub-branches in their order (each measured
  // against a reference of its own, they would be ordered by descriptor sequences
  // no branch as a whole compares).
  if (const int own = effective_level(level, slot); own != level) {
    ordered(i, own, out, 0);
    return;
  }
  // The offsets of a level are made for the nodes there are when it is first read.
  std::vector<std::int32_t>& sorted_at = sorted_at_[level][slot];
  if (sorted_at.size() <= static_cast<std::size_t>(i)) sorted_at.resize(nodes_.capacity(), -1);
  std::int32_t at = sorted_at[static_cast<std::size_t>(i)];
  if (at < 0) {
    // Each level refines the order of the one below, within its runs of ties, so
    // that no rule is read twice on one pair. Insertion sort: stable, and the
    // comparisons may grow the digraph under it.
    std::vector<std::int32_t> kids;
    std::vector<std::uint8_t> tied(static_cast<std::size_t>(count), 0);
    if (level == k1a) {
      for (std::int32_t k = 0; k < count; ++k) kids.push_back(first + k);
      std::fill(tied.begin() + 1, tied.end(), 1);
    } else {
      const int base = effective_level(base_level(level), 0);
      ordered(i, base, &kids, 0);
      const std::int32_t below = sorted_at_[base][0][static_cast<std::size_t>(i)];
      const std::vector<std::uint8_t>& t = ties_[base][0];
      std::copy(t.begin() + below, t.begin() + below + count, tied.begin());
    }
    const char ref = level == k4b || level == k5 ? reference : 0;
    for (std::size_t run = 0; run < kids.size();) {
      std::size_t end = run + 1;
      while (end < kids.size() && tied[end]) ++end;
      for (std::size_t a = run + 1; a < end; ++a)
        for (std::size_t b = a; b > run; --b) {
          if (compare_rule(*this, kids[b], kids[b - 1], level, ref, ref) > 0)
            std::swap(kids[b], kids[b - 1]);
          else
            break;
        }
      for (std::size_t a = run + 1; a < end; ++a)
        tied[a] = compare_rule(*this, kids[a], kids[a - 1], level, ref, ref) == 0;
      run = end;
    }
    tied[0] = 0;
    std::vector<std::int32_t>& pool = pool_[level][slot];
    at = static_cast<std::int32_t>(pool.size());
    pool.insert(pool.end(), kids.begin(), kids.end());
    ties_[level][slot].insert(ties_[level][slot].end(), tied.begin(), tied.end());
    sorted_at_[level][slot][static_cast<std::size_t>(i)] = at;
  }
  const std::int32_t* p = pool_[level][slot].data() + at;
  out->insert(out->end(), p, p + count);
}

int Digraph::effective_level(int level, int slot) const {
  while (level > k1a && ((slot == 0 && (level == k4b || level == k5)) ||
                         !rule_in_play(mol_, level) || (level == k6 && reference6_ == 0))) {
    level = base_level(level);
    slot = 0;
  }
  return level;
}

}  // namespace cip
