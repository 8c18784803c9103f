// RESTORE_MOL: gives a centre back the bonds that INVERT_ATOM took out (as the last
// bonds of the molecule), removes the lone-pair dummy and its bond, and gives the
// centre its own atom type again.
#include "chiral/chiral.h"
#include "lib/runtime.h"

std::int16_t RESTORE_MOL(std::int16_t atom, const INV_SUBST* table, std::int16_t first_removed,
                         std::int16_t added, std::int16_t dummy, std::int16_t own_atype) {
  CHIRAL_STATE& st = g_chiral;
  for (int i = first_removed; i <= 4; ++i)
    if (!PC_APPEND_BOND(st.mol_id, table[i].btype, atom, table[i].neighbour)) {
      UTL_ERROR_ADD_TRACE("RESTORE_MOL");
      return 0;
    }
  if (!added) return 1;

  auto null_ptr = []() -> std::int16_t {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NULL_PTR, "RESTORE_MOL");
    return 0;
  };
  FarPtr<ATOM_REC> d = PC_FIND_ATOM(st.mol_id, dummy);
  if (!d || !PC_DELETE_ATOM_REC(st.mol_hdr, d)) return null_ptr();
  FarPtr<ATOM_REC> c = PC_FIND_ATOM(st.mol_id, atom);
  if (!c) return null_ptr();
  c->atype = own_atype;
  for (std::int16_t k = st.mol_hdr->nbonds; k >= 1; --k) {
    FarPtr<BOND_REC> b = PC_FIND_BOND(st.mol_id, k);
    if (!b) {
      UTL_ERROR_ADD_TRACE("RESTORE_MOL");
      return 0;
    }
    if (b->atom1 == dummy || b->atom2 == dummy) {
      if (!PC_DELETE_BOND_REC(st.mol_hdr, b)) return null_ptr();
      return 1;
    }
  }
  return 1;
}
