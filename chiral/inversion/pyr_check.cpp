// PYR_CHECK: a centre with three bonds gets a lone-pair dummy on its free tetrahedral
// valence, so that it too has four substituents to exchange. The centre keeps the
// tetrahedral atom type until RESTORE_MOL gives its own back.
#include "chiral/chiral.h"
#include "lib/geomtable.h"
#include "lib/runtime.h"
#include "lib/valence.h"

namespace {
constexpr std::int16_t kLonePairType = 4;
}

std::int16_t PYR_CHECK(std::int16_t atom, std::int16_t* dummy, std::int16_t* added) {
  CHIRAL_STATE& st = g_chiral;
  std::int16_t bonds = 0;
  for (int k = 1; k <= st.mol_hdr->nbonds; ++k) {
    FarPtr<BOND_REC> b = PC_FIND_BOND(st.mol_id, k);
    if (!b) {
      UTL_ERROR_ADD_TRACE("PYR_CHECK");
      return 0;
    }
    if (b->atom1 == atom || b->atom2 == atom) ++bonds;
  }
  *added = 0;
  if (bonds > 3) return 1;
  *added = 1;

  FarPtr<ATOM_REC> a = PC_FIND_ATOM(st.mol_id, atom);
  if (!a) {
    UTL_ERROR_ADD_TRACE("PYR_CHECK");
    return 0;
  }
  const std::int16_t own = a->atype;
  auto fail = [&]() -> std::int16_t {
    if (FarPtr<ATOM_REC> c = PC_FIND_ATOM(st.mol_id, atom)) c->atype = own;
    UTL_ERROR_ADD_TRACE("PYR_CHECK");
    return 0;
  };
  const std::int16_t th = PC_GTAB_ATYPE("TH");
  if (th == 0) return fail();
  a->atype = th;
  VEC3 dirs[kMaxTemplateValences];
  std::int16_t count = 0;
  if (!PC_GEOM_GET_FREE_VALENCES(st.mol_hdr, atom, 1, &count, dirs)) return fail();
  const VEC3 pos{a->x + dirs[0].x, a->y + dirs[0].y, a->z + dirs[0].z};
  *dummy = PC_APPEND_ATOM(st.mol_id, kLonePairType, &pos);
  if (*dummy == 0) return fail();
  if (!PC_APPEND_BOND(st.mol_id, 1, atom, *dummy)) {
    if (FarPtr<ATOM_REC> d = PC_FIND_ATOM(st.mol_id, *dummy)) PC_DELETE_ATOM_REC(st.mol_hdr, d);
    return fail();
  }
  return 1;
}
