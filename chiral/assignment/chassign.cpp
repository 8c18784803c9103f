// CHASSIGN: R or S from the coordinates of a ranked centre. The lowest-priority
// direction is turned onto -Z, away from a viewer on +Z; the turn from priority 1 to
// priority 2 then runs clockwise for R. A lone pair points along the centre's free
// tetrahedral valence.
#include "chiral/chiral.h"
#include "lib/geometry.h"
#include "lib/geomtable.h"
#include "lib/runtime.h"
#include "lib/valence.h"

namespace {

std::int16_t fail() {
  UTL_ERROR_ADD_TRACE("CHASSIGN");
  return 0;
}

bool unit_to(std::int16_t atom, const VEC3& c, VEC3* d) {
  FarPtr<ATOM_REC> a = PC_FIND_ATOM(g_chiral.mol_id, atom);
  if (!a) return false;
  const VEC3 zero{0.0f, 0.0f, 0.0f};
  const VEC3 diff{a->x - c.x, a->y - c.y, a->z - c.z};
  UTL_GEOM_VUNIT(&zero, &diff, d);
  return true;
}

// The first free valence of the centre, seen as tetrahedral when its own template
// has fewer than four valences; the centre's atom type is always given back.
bool lone_pair(std::int16_t centre, VEC3* d) {
  CHIRAL_STATE& st = g_chiral;
  FarPtr<GEOM_DESC> desc = PC_GTAB_GET_HDR(st.mol_id, centre);
  if (!desc) return false;
  FarPtr<ATOM_REC> a = PC_FIND_ATOM(st.mol_id, centre);
  if (!a) return false;
  VEC3 dirs[kMaxTemplateValences];
  std::int16_t count = 0, ok = 0;
  if (desc->nval < 4) {
    const std::int16_t own = a->atype;
    const std::int16_t th = PC_GTAB_ATYPE("TH");
    if (th == 0) return false;
    a->atype = th;
    ok = PC_GEOM_GET_FREE_VALENCES(st.mol_hdr, centre, 1, &count, dirs);
    a->atype = own;
  } else {
    ok = PC_GEOM_GET_FREE_VALENCES(st.mol_hdr, centre, 1, &count, dirs);
  }
  if (!ok) return false;
  if (count <= 0) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NOT_IMPLEM, "CHASSIGN");
    return false;
  }
  *d = dirs[0];
  return true;
}

}  // namespace

std::int16_t CHASSIGN(CH_TREE ws, char* label) {
  CHIRAL_STATE& st = g_chiral;
  const std::int16_t centre = ch_node(ws, 1)->ATOMID;
  FarPtr<ATOM_REC> ca = PC_FIND_ATOM(st.mol_id, centre);
  if (!ca) return fail();
  const VEC3 C{ca->x, ca->y, ca->z};
  const VEC3 D0{0.0f, 0.0f, 0.0f};
  VEC3 D[4] = {};
  for (int i = 0; i < 3; ++i)
    if (!unit_to(ch_node(ws, st.branch[i + 1].TREENODE)->ATOMID, C, &D[i])) return fail();
  const std::int16_t fourth = ch_node(ws, st.branch[4].TREENODE)->ATOMID;
  if (fourth == -1) {
    if (!lone_pair(centre, &D[3])) return fail();
  } else if (!unit_to(fourth, C, &D[3])) {
    return fail();
  }

  const VEC3 T{0.0f, 0.0f, -1.0f};
  MAT3 M;
  ALIGNVEC(&D[3], &T, &M);
  CHXFORM(4, &D0, D, &M);
  D[0].z = 0.0f;
  D[1].z = 0.0f;
  VEC3 N;
  UTL_GEOM_CROSS(&D[0], &D[1], &N);
  *label = N.z < 0.0f ? 'R' : 'S';
  return 1;
}
