// INVERT: the INVERT ATOM command: the user picks centres of the molecule one after
// another; each is inverted and the centres are labelled again, until cancel.
#include "chiral/chiral.h"
#include "lib/display.h"
#include "lib/host_requests.h"
#include "lib/picking.h"
#include "lib/runtime.h"

namespace {

constexpr std::int16_t kPickMarkColor = 14;

std::int16_t fail() {
  HOST_UNMARK_SEG(g_chiral.mol_hdr->seg);
  UTL_ERROR_ADD_TRACE("INVERT");
  return 0;
}

}  // namespace

std::int16_t INVERT() {
  CHIRAL_STATE& st = g_chiral;
  const std::int16_t menu = HOST_MENU_CREATE(1, 11);
  if (menu == 0) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NOT_IMPLEM, "INVERT");
    return 0;
  }
  HOST_MENU_SHOW(menu);
  for (;;) {
    FarPtr<MOL_HDR> hdr;
    std::int16_t atom = 0, cancel = 0;
    if (!PC_ATOM_PICKED(0, &hdr, &atom, &cancel, kPickMarkColor)) return fail();
    UTL_MSG_CLEAR(0);
    if (cancel == -1) {
      HOST_UNMARK_SEG(st.mol_hdr->seg);
      UTL_MSG_CLEAR(0);
      HOST_MENU_RELEASE(menu, 1);
      return 1;
    }
    if (!(hdr == st.mol_hdr)) {
      HOST_TEXT(MSG_X, MSG_Y[3], "Wrong molecule picked");
      HOST_UNMARK_SEG(hdr->seg);
      continue;
    }
    const std::int16_t r = INVERT_ATOM(atom);
    if (r == 0) return fail();
    if (r == 1) {
      if (st.n_centres > 0) {
        if (!CHIRALRS()) return fail();
      } else if (!PC_MOL_DSP(st.mol_id, 1)) {
        return fail();
      }
    }
    HOST_UNMARK_SEG(hdr->seg);
  }
}
