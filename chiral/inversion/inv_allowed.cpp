// INV_ALLOWED: only a tetrahedral or pyramidal atom with three or four bonds, or a
// labelled centre of another template (a sulfoxide's sulfur, a phosphine oxide's
// phosphorus), can have its configuration inverted; otherwise the user is told why.
#include <cstring>

#include "chiral/chiral.h"
#include "lib/geomtable.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"

std::int16_t INV_ALLOWED(std::int16_t atom) {
  CHIRAL_STATE& st = g_chiral;
  const char* reason = nullptr;
  FarPtr<GEOM_DESC> d = PC_GTAB_GET_HDR(st.mol_id, atom);
  char name[5] = {};
  if (d) std::memcpy(name, d->gname, 4);
  std::int16_t bonds = 0;
  for (int k = 1; k <= st.mol_hdr->nbonds; ++k) {
    FarPtr<BOND_REC> b = PC_FIND_BOND(st.mol_id, k);
    if (b && (b->atom1 == atom || b->atom2 == atom)) ++bonds;
  }
  bool labelled = false;
  for (std::int16_t i = 0; i < st.n_centres; ++i)
    if (*st.centre_ids.at(i) == atom) labelled = true;
  // A fifth bond would keep the centre joined to a group that is turned.
  if ((std::strcmp(name, "TH") != 0 && std::strcmp(name, "PYR") != 0 && !labelled) || bonds > 4)
    reason = "Atom not tetrahedral or pyramidal";
  else if (bonds <= 2)
    reason = "Unable to invert atom: insufficient bonds";
  if (!reason) return 1;
  if (!d) UTL_ERROR_CLEAR();  // the missing descriptor is the refusal, not a failure
  UTL_MSG_CLEAR(1);
  HOST_TEXT(MSG_X, MSG_Y[3], reason);
  return 0;
}
