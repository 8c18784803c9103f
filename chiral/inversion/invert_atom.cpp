// INVERT_ATOM: inverts one centre without breaking a bond. Its four bonds are taken
// out to see which substituents can move apart from the rest; two of them, each with
// everything attached, are turned by a half turn about the bisector of their bonds,
// so that they exchange places. The bonds come back before anything moves.
#include <cmath>

#include "chiral/chiral.h"
#include "lib/block_chain.h"
#include "lib/display.h"
#include "lib/geometry.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"

namespace {

// Slightly short of pi, as the stored constant has always been.
constexpr double kHalfTurn = 3.1415915302692343;

struct Undo {
  std::int16_t atom = 0, own_atype = 0, added = 0, dummy = 0, first_removed = 5;
  INV_SUBST table[5] = {};
  FarPtr<std::int16_t> labels;
};

std::int16_t fail(Undo& u, bool restore) {
  if (restore) RESTORE_MOL(u.atom, u.table, u.first_removed, u.added, u.dummy, u.own_atype);
  if (u.labels) HOST_FREE(u.labels.as<void>());
  UTL_ERROR_ADD_TRACE("INVERT_ATOM");
  return 0;
}

}  // namespace

std::int16_t INVERT_ATOM(std::int16_t atom) {
  CHIRAL_STATE& st = g_chiral;
  Undo u;
  u.atom = atom;
  UTL_MSG_CLEAR(1);
  FarPtr<ATOM_REC> centre = PC_FIND_ATOM(st.mol_id, atom);
  if (!centre) return fail(u, false);
  const std::int16_t natoms = st.mol_hdr->natoms;
  const std::int16_t nbonds = st.mol_hdr->nbonds;
  u.own_atype = centre->atype;

  if (!INV_ALLOWED(atom)) return -1;
  if (!PYR_CHECK(atom, &u.dummy, &u.added)) return fail(u, false);

  int n = 0;
  for (int k = 1; k <= nbonds; ++k) {
    FarPtr<BOND_REC> b = PC_FIND_BOND(st.mol_id, k);
    if (!b) return fail(u, true);
    if (b->atom1 != atom && b->atom2 != atom) continue;
    if (n == 4) break;  // INV_ALLOWED lets no fifth bond through
    INV_SUBST& e = u.table[++n];
    e.neighbour = b->atom1 == atom ? b->atom2 : b->atom1;
    e.bond = k;
  }
  if (u.added) {
    INV_SUBST& e = u.table[++n];
    e.neighbour = static_cast<std::int16_t>(natoms + 1);
    e.bond = static_cast<std::int16_t>(nbonds + 1);
  }
  if (n != 4) {
    // Three bonds without the dummy cannot happen after PYR_CHECK; be safe anyway.
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_ILLEGAL_VALUE, "INVERT_ATOM");
    u.first_removed = 5;
    return fail(u, true);
  }

  // Later bonds move down one id at each deletion: the highest id goes first.
  for (int i = 4; i >= 1; --i) {
    FarPtr<BOND_REC> b = PC_FIND_BOND(st.mol_id, u.table[i].bond);
    if (!b) return fail(u, true);
    u.table[i].btype = b->btype;
    if (!PC_DELETE_BOND_REC(st.mol_hdr, b)) {
      UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NULL_PTR, "INVERT_ATOM");
      return fail(u, true);
    }
    u.first_removed = static_cast<std::int16_t>(i);
  }

  std::int16_t pair[2] = {};
  const std::int16_t r = INVPAIR(atom, u.table, pair, &u.labels);
  if (r == 0) return fail(u, true);
  if (r == -1) {
    if (!RESTORE_MOL(atom, u.table, u.first_removed, u.added, u.dummy, u.own_atype))
      return fail(u, false);
    return 1;
  }

  FarPtr<ATOM_REC> c = PC_FIND_ATOM(st.mol_id, atom);
  FarPtr<ATOM_REC> p1 = PC_FIND_ATOM(st.mol_id, pair[0]);
  FarPtr<ATOM_REC> p2 = PC_FIND_ATOM(st.mol_id, pair[1]);
  if (!c || !p1 || !p2) return fail(u, true);
  const VEC3 C{c->x, c->y, c->z};
  const VEC3 a1{p1->x, p1->y, p1->z}, a2{p2->x, p2->y, p2->z};
  VEC3 u1, u2;
  UTL_GEOM_VUNIT(&C, &a1, &u1);
  UTL_GEOM_VUNIT(&C, &a2, &u2);
  const std::int16_t lab1 = *u.labels.at(pair[0]), lab2 = *u.labels.at(pair[1]);

  const std::int16_t restored =
      RESTORE_MOL(atom, u.table, u.first_removed, u.added, u.dummy, u.own_atype);
  u.first_removed = 5;
  u.added = 0;
  if (!restored) return fail(u, false);

  VEC3 axis{u1.x + u2.x, u1.y + u2.y, u1.z + u2.z};
  UTL_GEOM_VNORM(&axis, &axis);
  MAT3 M;
  CHROTAX(&M, std::cos(kHalfTurn), std::sin(kHalfTurn), &axis);
  FarPtr<std::int16_t> labels = u.labels;
  const FarPtr<SEG_RECORD> seg = HOST_SEG_RECORD(st.mol_hdr->seg).as<SEG_RECORD>();
  for_each_atom_point(st.mol_hdr, seg, [&](std::int16_t i, FarPtr<ATOM_REC> a, FarPtr<DSP_REC> d) {
    const std::int16_t lab = *labels.at(i);
    if (lab != lab1 && lab != lab2) return;
    VEC3 p{a->x, a->y, a->z};
    CHXFORM(1, &C, &p, &M);
    a->x = p.x;
    a->y = p.y;
    a->z = p.z;
    if (d) set_point(d, *a);
  });
  HOST_REDRAW();
  HOST_FREE(u.labels.as<void>());
  return 1;
}
