// Two branches under one rule: the branch atoms first, then sphere by sphere the sets
// of atoms attached to the same atom, sets taken in the order of the atoms they hang
// from and each set in its own order, so the higher-ranked sub-branch is explored
// first. Missing members of a set are phantoms, below everything.
#include <climits>
#include <memory>

#include "chiral/digraph/digraph.h"

namespace cip {

namespace {

struct Side {
  char reference = 0;
};

int prop(Digraph& g, std::int32_t n, int rule, const Side& s) {
  switch (rule) {
    case k1a:
      return prop_1a(g, n);
    case k1b:
      return prop_1b(g, n);
    case k2:
      return prop_2(g, n);
    case k3:
      return prop_3(g, n);
    case k4a:
      return prop_4a(g, n);
    case k4b:
      return prop_4b(g, n, s.reference);
    case k4c:
      return prop_4c(g, n);
    case k5:
      return prop_5(g, n, s.reference);
    default:
      return prop_6(g, n);
  }
}

}  // namespace

// Rules that can tell nothing apart in this molecule are skipped outright.
bool rule_in_play(const Molecule& m, int rule) {
  switch (rule) {
    case k2:
      return m.isotopes;
    case k3:
      return m.any_double_bond_stereo || m.any_tied_double_bond;
    case k4a:
    case k4b:
    case k4c:
    case k5:
      return m.several_centres;
    default:
      return true;
  }
}

namespace {

// The sphere sets of the comparisons in progress, one set of lists per depth of
// nesting (a comparison orders children by comparisons of its own): kept from one
// comparison to the next rather than allocated for each.
struct Spheres {
  std::vector<std::int32_t> qa, qb, ca, cb, na, nb;
};
thread_local std::vector<std::unique_ptr<Spheres>> t_spheres;
thread_local std::size_t t_depth = 0;

class SpheresInUse {
 public:
  SpheresInUse() {
    if (t_spheres.size() <= t_depth) t_spheres.push_back(std::make_unique<Spheres>());
    s_ = t_spheres[t_depth++].get();
  }
  ~SpheresInUse() { --t_depth; }
  Spheres& operator*() { return *s_; }

 private:
  Spheres* s_;
};

int compare_sides(Digraph& g, std::int32_t a, std::int32_t b, int rule, const Side& sa,
                  const Side& sb) {
  const int pa = prop(g, a, rule, sa), pb = prop(g, b, rule, sb);
  if (pa != pb) return pa > pb ? 1 : -1;
  SpheresInUse in_use;
  auto& [qa, qb, ca, cb, na, nb] = *in_use;
  qa.assign(1, a);
  qb.assign(1, b);
  while (!qa.empty() && !qb.empty() && !g.over_budget()) {
    na.clear();
    nb.clear();
    const std::size_t sets = std::min(qa.size(), qb.size());
    for (std::size_t i = 0; i < sets; ++i) {
      ca.clear();
      cb.clear();
      g.ordered(qa[i], rule, &ca, sa.reference);
      g.ordered(qb[i], rule, &cb, sb.reference);
      const std::size_t m = std::max(ca.size(), cb.size());
      for (std::size_t j = 0; j < m; ++j) {
        const int x = j < ca.size() ? prop(g, ca[j], rule, sa) : INT_MIN;
        const int y = j < cb.size() ? prop(g, cb[j], rule, sb) : INT_MIN;
        if (x != y) return x > y ? 1 : -1;
      }
      na.insert(na.end(), ca.begin(), ca.end());
      nb.insert(nb.end(), cb.begin(), cb.end());
    }
    if (qa.size() != qb.size()) return qa.size() > qb.size() ? 1 : -1;
    qa.swap(na);
    qb.swap(nb);
  }
  return 0;
}

// Rule 4b's reference for one branch: of R and S, the one that makes the branch's
// like/unlike sequence rank highest (the first descriptor met, or the better of two
// that are met at the same rank).
Side best_reference(Digraph& g, std::int32_t n) {
  Side r{'R'}, s{'S'};
  if (reference_4b(g, n) == 0) return Side{};
  return compare_sides(g, n, n, k4b, r, s) >= 0 ? r : s;
}

}  // namespace

int compare_rule(Digraph& g, std::int32_t a, std::int32_t b, int rule, char ra, char rb) {
  if (!rule_in_play(g.mol(), rule)) return 0;
  if (rule == k6 && g.reference6() == 0) return 0;
  // Inside a branch, rule 4b reads descriptors only against that branch's reference.
  if ((rule == k4b || rule == k5) && (ra == kNoReference || rb == kNoReference)) return 0;
  if (rule == k5 && ra == 0 && rb == 0) {
    const int by_r = compare_sides(g, a, b, rule, Side{'R'}, Side{'R'});
    if (by_r == 0) return 0;
    const int by_s = compare_sides(g, a, b, rule, Side{'S'}, Side{'S'});
    return by_s == by_r ? by_r : 2 * by_r;
  }
  if (rule == k4b)
    return compare_sides(g, a, b, rule, ra ? Side{ra} : best_reference(g, a),
                         rb ? Side{rb} : best_reference(g, b));
  return compare_sides(g, a, b, rule, Side{ra}, Side{rb});
}

int BranchComparer::compare(std::int32_t a, std::int32_t b, int level, int* decided) {
  int c = 0;
  bool found = false;
  for (const Entry& e : memo_)
    if ((e.a == a && e.b == b) || (e.a == b && e.b == a)) {
      c = e.a == a ? e.c : -e.c;
      *decided = e.decided;
      found = true;
      break;
    }
  if (!found) {
    c = compare_upto(g_, a, b, level_, decided);
    memo_.push_back({a, b, c, *decided});
  }
  if (c != 0 || level <= level_) return c;
  c = compare_rule(g_, a, b, k6);
  *decided = c != 0 ? k6 : kLevels;
  return c;
}

int compare_upto(Digraph& g, std::int32_t a, std::int32_t b, int level, int* decided, char ra,
                 char rb) {
  for (int r = 0; r <= level; ++r) {
    const int c = compare_rule(g, a, b, r, ra, rb);
    if (c != 0) {
      *decided = r;
      return c;
    }
  }
  *decided = kLevels;
  return 0;
}

void BranchComparer::rank(std::span<std::int32_t> branches, int level) {
  for (std::size_t i = 1; i < branches.size(); ++i)
    for (std::size_t j = i; j > 0; --j) {
      int decided = 0;
      if (compare(branches[j], branches[j - 1], level, &decided) <= 0) break;
      std::swap(branches[j], branches[j - 1]);
    }
}

BranchComparer::Ties BranchComparer::ties(std::span<const std::int32_t> branches, int level) {
  Ties t;
  bool mirror = false, by_rule6 = false;
  for (std::size_t i = 0; i + 1 < branches.size(); ++i) {
    int decided = 0;
    const int c = compare(branches[i], branches[i + 1], level, &decided);
    if (c == 0) {
      t.first = static_cast<int>(i);
      return t;
    }
    if (decided == k5 && (c == 2 || c == -2)) mirror = !mirror;
    if (decided == k6) {
      by_rule6 = true;
      if (g_.node(branches[i]).atom != g_.reference6() &&
          g_.node(branches[i + 1]).atom != g_.reference6())
        t.rule6_reaches = true;
    }
  }
  t.pseudo = mirror && !by_rule6;
  return t;
}

}  // namespace cip
