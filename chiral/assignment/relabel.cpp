// chiral_relabel: replaces the molecule's atom labels on the display by the R or S
// of each chiral centre, coloured like its atom.
#include <cstdio>

#include "chiral/chiral.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "lib/types.h"

namespace {

std::int16_t fail(int err, int line) {
  char text[48];
  std::snprintf(text, sizeof text, "chiral_relabel> err = %d  l = %d", err, line);
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NOT_IMPLEM, text);
  return 0;
}

}  // namespace

std::int16_t chiral_relabel() {
  CHIRAL_STATE& st = g_chiral;
  FarPtr<MOL_HDR> hdr = st.mol_hdr;
  if (hdr->nbonds <= 0 || hdr->natoms <= 0) return 0;
  const std::int16_t seg = hdr->seg;
  FarAddr rec = HOST_SEG_RECORD(seg);
  if (!rec) return fail(0, 0);
  if (HOST_CLEAR_LABELS(seg) != 0) return fail(0, 0);

  for (std::int16_t i = 0; i < st.n_centres; ++i) {
    const std::int16_t id = *st.centre_ids.at(i);
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(st.mol_id, id);
    if (!a) {
      UTL_ERROR_ADD_TRACE("chiral_relabel");
      return 0;
    }
    std::int16_t color = a->color;
    if (color == 0) color = hdr->color;
    if (color == 0) {
      FarPtr<ATYPE_REC> t = find_atype(a->atype);
      if (!t) {
        UTL_ERROR_ADD_TRACE("chiral_relabel");
        return 0;
      }
      color = t->color;
    }
    const char text[2] = {*st.centre_labels.at(i), '\0'};
    if (!HOST_ADD_LABEL(rec, color, static_cast<std::int32_t>(id - 1), text)) return fail(9, 9);
  }
  HOST_REDRAW();
  return seg;
}
