// INVERT_ALL: the mirror image of the whole molecule, every atom inverted through the
// origin, its display records rewritten in place; the centres are labelled again.
#include "chiral/chiral.h"
#include "lib/display.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"

std::int16_t INVERT_ALL() {
  CHIRAL_STATE& st = g_chiral;
  // Without a display the coordinates are inverted all the same.
  walk_atoms_and_display(st.mol_hdr, st.mol_hdr->natoms, [](std::int16_t, ATOM_REC* a, DSP_REC* d) {
    a->x = -a->x;
    a->y = -a->y;
    a->z = -a->z;
    if (d) {
      d->dsp_x = dsp_coord(a->x);
      d->dsp_y = dsp_coord(a->y);
      d->dsp_z = dsp_coord(a->z);
    }
  });
  HOST_REDRAW();
  if (st.n_centres > 0 && !CHIRALRS()) {
    UTL_ERROR_ADD_TRACE("INVERT_ALL");
    return 0;
  }
  return 1;
}
