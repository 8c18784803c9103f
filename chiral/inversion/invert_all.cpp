// INVERT_ALL: the mirror image of the whole molecule, every atom inverted through the
// origin, its display records rewritten in place; the centres are labelled again.
#include "chiral/chiral.h"
#include "lib/block_chain.h"
#include "lib/display.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"

std::int16_t INVERT_ALL() {
  CHIRAL_STATE& st = g_chiral;
  // Without a display the coordinates are inverted all the same.
  const FarPtr<SEG_RECORD> seg = HOST_SEG_RECORD(st.mol_hdr->seg).as<SEG_RECORD>();
  for_each_atom_point(st.mol_hdr, seg, [](std::int16_t, FarPtr<ATOM_REC> a, FarPtr<DSP_REC> d) {
    a->x = -a->x;
    a->y = -a->y;
    a->z = -a->z;
    if (d) set_point(d, *a);
  });
  HOST_REDRAW();
  if (st.n_centres > 0 && !CHIRALRS()) {
    UTL_ERROR_ADD_TRACE("INVERT_ALL");
    return 0;
  }
  return 1;
}
