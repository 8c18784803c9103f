// FUSE: placing the fragment on a bond of the main molecule and merging the two.
#include "siblings/joiner/joiner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>

#include "lib/geomtable.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "lib/types.h"

namespace joiner {

namespace {

using siblings::Context;
using V3 = std::array<double, 3>;

constexpr double kClosest = 0.7;  // angstrom

V3 pos(const Plain::Atom& a) {
  return {a.x, a.y, a.z};
}
V3 sub(V3 a, V3 b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(V3 a, V3 b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
V3 cross(V3 a, V3 b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V3 scale(V3 a, double f) {
  return {a[0] * f, a[1] * f, a[2] * f};
}
double norm(V3 a) {
  return std::sqrt(dot(a, a));
}
V3 unit(V3 a) {
  const double n = norm(a);
  return n > 1e-9 ? scale(a, 1.0 / n) : V3{0, 0, 0};
}

V3 midpoint(const Plain::Atom& a, const Plain::Atom& b) {
  return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
}

std::vector<int> neighbours_of(const Plain& m, int a) {
  std::vector<int> out;
  for (const Plain::Bond& b : m.bonds) {
    if (b.a1 == a) out.push_back(b.a2);
    if (b.a2 == a) out.push_back(b.a1);
  }
  return out;
}

int valences_of(std::int16_t type) {
  FarPtr<ATYPE_REC> t = find_atype(type);
  if (!t) return 0;
  FarPtr<GEOM_DESC> d = PC_GTAB_FIND_DESCRIPTOR(t->gtype <= 1 ? 1 : t->gtype);
  return d ? d->nval : 0;
}

bool is_filler(const Context& ctx, std::int16_t type) {
  return type == ctx.unfilled || type == ctx.selected || type == ctx.hydrogen;
}

std::int16_t bond_type_of(const Plain& m, int a, int b) {
  for (const Plain::Bond& x : m.bonds)
    if ((x.a1 == a && x.a2 == b) || (x.a1 == b && x.a2 == a)) return x.btype;
  return 0;
}

// The usual valence of the type's element (0 for an element without one here).
int common_valence(std::int16_t type) {
  FarPtr<ATYPE_REC> t = find_atype(type);
  switch (t ? t->atomic_no : 0) {
    case 1:
    case 9:
    case 17:
    case 35:
    case 53:
      return 1;
    case 8:
    case 16:
      return 2;
    case 5:
    case 7:
    case 15:
      return 3;
    case 6:
    case 14:
      return 4;
    default:
      return 0;
  }
}

// The valence atom a's bonds take, leaving out the neighbours in `without`: single,
// amide 1, double 2, triple 3, and k >= 2 aromatic bonds k + 1 (one of them double in a
// Kekule structure; a lone one counts 1).
int bond_valence(const Plain& m, int a, const std::set<int>& without) {
  int sum = 0, aromatic = 0;
  for (const Plain::Bond& b : m.bonds) {
    if (b.a1 != a && b.a2 != a) continue;
    if (without.count(b.a1 == a ? b.a2 : b.a1)) continue;
    if (b.btype == BT_AROMATIC)
      ++aromatic;
    else
      sum += b.btype == BT_DOUBLE ? 2 : b.btype == BT_TRIPLE ? 3 : 1;
  }
  return sum + (aromatic >= 2 ? aromatic + 1 : aromatic);
}

// A frame at the bond a->b: x along it, y towards the side the molecule lies on (the
// ring neighbour of a where the bond is in a ring, else any neighbour but b), z = x*y.
std::array<V3, 3> bond_frame(const Context& ctx, const Plain& m, int a, int b) {
  const V3 x = unit(sub(pos(m.atoms[b]), pos(m.atoms[a])));
  const bool ring = in_ring(m, a, b);
  V3 side{0, 0, 0};
  for (int end : {a, b}) {
    for (int n : neighbours_of(m, end)) {
      if (n == a || n == b) continue;
      if (ring ? !in_ring(m, end, n) : is_filler(ctx, m.atoms[n].type)) continue;
      side = sub(pos(m.atoms[n]), pos(m.atoms[end]));
      break;
    }
    if (norm(side) > 0) break;
  }
  if (norm(side) == 0)
    for (int n : neighbours_of(m, a))
      if (n != b) side = sub(pos(m.atoms[n]), pos(m.atoms[a]));
  V3 y = sub(side, scale(x, dot(side, x)));
  if (norm(y) < 1e-6) y = std::fabs(x[0]) < 0.9 ? cross(x, V3{1, 0, 0}) : cross(x, V3{0, 1, 0});
  y = unit(y);
  return {x, y, cross(x, y)};
}

}  // namespace

Plain read_plain(std::int16_t mol) {
  Plain m;
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr) return m;
  const std::int16_t na = hdr->natoms, nb = hdr->nbonds;
  for (int k = 1; k <= na; ++k) {  // int: a 16-bit counter never gets past 32767
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(mol, static_cast<std::int16_t>(k));
    if (!a) break;
    m.atoms.push_back({a->atype, a->x, a->y, a->z});
  }
  for (int k = 1; k <= nb; ++k) {
    FarPtr<BOND_REC> b = PC_FIND_BOND(mol, static_cast<std::int16_t>(k));
    if (!b) break;
    m.bonds.push_back({b->atom1 - 1, b->atom2 - 1, b->btype});
  }
  if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
  return m;
}

bool in_ring(const Plain& m, int a, int b) {
  std::vector<bool> seen(m.atoms.size(), false);
  std::vector<int> stack{a};
  seen[static_cast<std::size_t>(a)] = true;
  while (!stack.empty()) {
    const int u = stack.back();
    stack.pop_back();
    for (int v : neighbours_of(m, u)) {
      if ((u == a && v == b) || seen[static_cast<std::size_t>(v)]) continue;
      if (v == b) return true;
      seen[static_cast<std::size_t>(v)] = true;
      stack.push_back(v);
    }
  }
  return false;
}

FusePlan plan_fuse(const Context& ctx, const Plain& main, int m1, int m2, const Plain& frag, int f1,
                   int f2) {
  FusePlan plan;
  for (int a : {m1, m2, f1 + 1000, f2 + 1000}) {
    const std::int16_t t = a >= 1000 ? frag.atoms[static_cast<std::size_t>(a - 1000)].type
                                     : main.atoms[static_cast<std::size_t>(a)].type;
    if (t == ctx.unfilled || t == ctx.selected) {
      plan.refusal = "Sorry, pick bonds between atoms, not unfilled valences";
      return plan;
    }
  }
  // An aromatic ring is fused only onto an aromatic bond: its other atoms take bonds
  // that only trigonal atoms have room for.
  const std::int16_t fused_main = bond_type_of(main, m1, m2),
                     fused_frag = bond_type_of(frag, f1, f2);
  if (fused_frag == BT_AROMATIC && fused_main != BT_AROMATIC) {
    plan.refusal = "Sorry, an aromatic ring fuses only onto an aromatic bond";
    return plan;
  }
  // A fragment with nothing beyond the bond but hydrogens and unfilled valences
  // would change nothing.
  bool brings = false;
  for (std::size_t i = 0; i < frag.atoms.size(); ++i)
    if (static_cast<int>(i) != f1 && static_cast<int>(i) != f2 &&
        !is_filler(ctx, frag.atoms[i].type))
      brings = true;
  if (!brings) {
    plan.refusal = "Sorry, the fragment has no atom beyond this bond to fuse";
    return plan;
  }
  // p -> centre_main + Fm^T D Ff (p - centre_frag), D = diag(1, -1, -1): the fragment's
  // side of its bond goes to the far side of the main one.
  const auto Fm = bond_frame(ctx, main, m1, m2), Ff = bond_frame(ctx, frag, f1, f2);
  const V3 cm = midpoint(main.atoms[m1], main.atoms[m2]);
  const V3 cf = midpoint(frag.atoms[f1], frag.atoms[f2]);
  auto place = [&](const Plain::Atom& a) {
    const V3 d = sub(pos(a), cf);
    const double c[3] = {dot(Ff[0], d), -dot(Ff[1], d), -dot(Ff[2], d)};
    Plain::Atom out = a;
    out.x = cm[0] + c[0] * Fm[0][0] + c[1] * Fm[1][0] + c[2] * Fm[2][0];
    out.y = cm[1] + c[0] * Fm[0][1] + c[1] * Fm[1][1] + c[2] * Fm[2][1];
    out.z = cm[2] + c[0] * Fm[0][2] + c[1] * Fm[1][2] + c[2] * Fm[2][2];
    if (out.type == ctx.selected) out.type = ctx.unfilled;
    return out;
  };

  // The combined molecule: main atoms, then every fragment atom but f1 and f2.
  const int nm = static_cast<int>(main.atoms.size());
  Plain all = main;
  std::vector<int> map(frag.atoms.size(), -1);
  map[static_cast<std::size_t>(f1)] = m1;
  map[static_cast<std::size_t>(f2)] = m2;
  for (std::size_t i = 0; i < frag.atoms.size(); ++i) {
    if (map[i] >= 0) continue;
    map[i] = static_cast<int>(all.atoms.size());
    all.atoms.push_back(place(frag.atoms[i]));
  }
  for (const Plain::Bond& b : frag.bonds) {
    const int a1 = map[static_cast<std::size_t>(b.a1)], a2 = map[static_cast<std::size_t>(b.a2)];
    if ((a1 == m1 && a2 == m2) || (a1 == m2 && a2 == m1)) continue;
    all.bonds.push_back({a1, a2, b.btype});
  }

  // The merged atoms keep their valence: as many unfilled valences and hydrogens go as
  // the bonds the fragment brings take, those nearest in direction to a real
  // neighbour first. One that has too few to give up is refused.
  std::set<int> removed;
  for (int a : {m1, m2}) {
    const auto at = static_cast<std::size_t>(a);
    std::vector<int> real, fill;
    for (int n : neighbours_of(all, a))
      (is_filler(ctx, all.atoms[static_cast<std::size_t>(n)].type) ? fill : real).push_back(n);
    auto crowding = [&](int f) {
      const V3 u = unit(sub(pos(all.atoms[static_cast<std::size_t>(f)]), pos(all.atoms[at])));
      double best = -2.0;
      for (int r : real)
        best = std::max(
            best,
            dot(u, unit(sub(pos(all.atoms[static_cast<std::size_t>(r)]), pos(all.atoms[at])))));
      return best;
    };
    std::sort(fill.begin(), fill.end(), [&](int p, int q) { return crowding(p) > crowding(q); });
    // What the atom's bonds take now, or its element's common valence where its
    // molecule leaves hydrogens out.
    const int had = std::max(bond_valence(main, a, {}), common_valence(all.atoms[at].type));
    // The geometry's valence directions bound the neighbours as the bond orders bound
    // the valence.
    const int directions = valences_of(all.atoms[at].type);
    std::set<int> gone;
    std::size_t k = 0;
    while (k < fill.size() && (bond_valence(all, a, gone) > had ||
                               (directions > 0 && static_cast<int>(real.size() + fill.size() -
                                                                   gone.size()) > directions)))
      gone.insert(fill[k++]);
    if (bond_valence(all, a, gone) > had) {
      char text[96];
      std::snprintf(text, sizeof text,
                    "Sorry, atom %d has no room for the fragment's bonds (valence %d)", a + 1, had);
      plan.refusal = text;
      return plan;
    }
    removed.insert(gone.begin(), gone.end());
  }

  // Checks on what is left, the count first: it is cheap, the closeness check is not.
  const int n = static_cast<int>(all.atoms.size());
  int bonds_left = 0;
  for (const Plain::Bond& b : all.bonds)
    bonds_left += removed.count(b.a1) || removed.count(b.a2) ? 0 : 1;
  if (n - static_cast<int>(removed.size()) > siblings::kMaxRecords ||
      bonds_left > siblings::kMaxRecords) {
    plan.refusal = siblings::kTooManyAtoms;
    return plan;
  }
  std::vector<int> degree(static_cast<std::size_t>(n), 0);
  for (const Plain::Bond& b : all.bonds) {
    if (removed.count(b.a1) || removed.count(b.a2)) continue;
    ++degree[static_cast<std::size_t>(b.a1)];
    ++degree[static_cast<std::size_t>(b.a2)];
  }
  for (int i = 0; i < n && plan.refusal.empty(); ++i) {
    if (removed.count(i)) continue;
    const int v = valences_of(all.atoms[static_cast<std::size_t>(i)].type);
    if (v > 0 && degree[static_cast<std::size_t>(i)] > v)
      plan.refusal = "Sorry, an atom would have more bonds than valences";
  }
  for (int i = 0; i < n && plan.refusal.empty(); ++i)
    for (int j = i + 1; j < n && plan.refusal.empty(); ++j) {
      if (removed.count(i) || removed.count(j)) continue;
      if (norm(sub(pos(all.atoms[static_cast<std::size_t>(i)]),
                   pos(all.atoms[static_cast<std::size_t>(j)]))) < kClosest)
        plan.refusal = "Sorry, two atoms would be closer than 0.7 A";
    }
  if (!plan.refusal.empty()) return plan;

  // Fragment atoms that go are not appended: the ones after them move down.
  std::vector<int> shift(static_cast<std::size_t>(n), 0);
  int gone = 0;
  for (int i = 0; i < n; ++i) {
    if (!removed.count(i)) {
      shift[static_cast<std::size_t>(i)] = gone;
      if (i >= nm) plan.appended.push_back(all.atoms[static_cast<std::size_t>(i)]);
    } else if (i >= nm) {
      ++gone;
    } else {
      plan.removed_main.push_back(i);
    }
  }
  for (std::size_t k = main.bonds.size(); k < all.bonds.size(); ++k) {
    const Plain::Bond& b = all.bonds[k];
    if (removed.count(b.a1) || removed.count(b.a2)) continue;
    plan.new_bonds.push_back({b.a1 - shift[static_cast<std::size_t>(b.a1)],
                              b.a2 - shift[static_cast<std::size_t>(b.a2)], b.btype});
  }
  return plan;
}

void apply_fuse(const Context& ctx, const FusePlan& plan) {
  const std::int16_t mol = ctx.main_mol;
  for (const Plain::Atom& a : plan.appended) {
    const VEC3 p{static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)};
    PC_APPEND_ATOM(mol, a.type, &p);
  }
  for (const Plain::Bond& b : plan.new_bonds)
    PC_APPEND_BOND(mol, b.btype, static_cast<std::int16_t>(b.a1 + 1),
                   static_cast<std::int16_t>(b.a2 + 1));
  // Highest first, so the ids still to delete stay where they are.
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  for (auto it = plan.removed_main.rbegin(); it != plan.removed_main.rend(); ++it) {
    const auto id = static_cast<std::int16_t>(*it + 1);
    for (std::int16_t k = hdr->nbonds; k >= 1; --k) {
      FarPtr<BOND_REC> b = PC_FIND_BOND(mol, k);
      if (b && (b->atom1 == id || b->atom2 == id)) PC_DELETE_BOND_REC(hdr, b);
    }
    if (FarPtr<ATOM_REC> a = PC_FIND_ATOM(mol, id)) PC_DELETE_ATOM_REC(hdr, a);
  }
  if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
}

int run() {
  Context ctx;
  if (int status = 0; !siblings::start_on_main(ctx, &status)) return status;
  if (ctx.frag_mol == 0) {
    siblings::notice("No fragment in small window");
    return 0;
  }
  for (;;) {
    std::int16_t m1 = 0, m2 = 0, f1 = 0, f2 = 0, item = 0;
    if (!siblings::pick_bond(ctx.main_mol, "bond of the main molecule", &m1, &m2, &item, 1)) break;
    if (!siblings::pick_bond(ctx.frag_mol, "bond of the fragment", &f1, &f2, &item, 2)) break;
    const Plain main = read_plain(ctx.main_mol), frag = read_plain(ctx.frag_mol);
    const FusePlan plan = plan_fuse(ctx, main, m1 - 1, m2 - 1, frag, f1 - 1, f2 - 1);
    if (!plan.refusal.empty()) {
      siblings::notice(plan.refusal.c_str());
      continue;
    }
    apply_fuse(ctx, plan);
    ctx.main_seg = siblings::redisplay(ctx.main_mol);
    siblings::save_main(ctx);
    break;
  }
  UTL_MSG_CLEAR(0);
  return siblings::exit_status("JOINER");
}

}  // namespace joiner
