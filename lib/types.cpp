#include "lib/types.h"

#include <cstdio>

#include "lib/molstore.h"
#include "lib/runtime.h"

FarPtr<ATYPE_REC> find_atype(std::int16_t atype) {
  if (g_comm && g_comm->atom_types && atype >= 1 && atype <= g_comm->n_atom_types) {
    FarPtr<ATYPE_REC> rec = g_comm->atom_types.at(atype - 1);
    if (rec.get()) return rec;
  }
  char text[40];
  std::snprintf(text, sizeof text, "find_atype : ATYPE = (%d)", atype);
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_BAD_ATYPE, text);
  return {};
}
