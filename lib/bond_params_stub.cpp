// Stand-in for the bond parameter lookup until the atom and bond type readers land;
// the valence routines call it. Replace with the real lookup of lib/types.cpp.
#include "lib/molstore.h"
#include "lib/runtime.h"
#include "lib/types.h"

void find_bond_params(std::int16_t t1, std::int16_t t2, float* length, std::int16_t* btype) {
  if (!g_comm || !g_comm->bond_table) {
    UTL_MSG_REPORT("Bond table pointer is bad");
    return;
  }
  if (const BOND_PARAM* p = g_comm->bond_table.at(bond_param_index(t1, t2)).get()) {
    *length = p->length;
    *btype = p->btype;
  }
}
