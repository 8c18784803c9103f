// ctratom: for each atom the user picks, moves its molecule so that the atom lies at
// the origin and resets the translation of the molecule's view, until the user
// cancels. Exit status 0 always.
#include "commands/commands.h"
#include "lib/display.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/picking.h"
#include "lib/runtime.h"

namespace {

int fail(std::int16_t menu) {
  UTL_ERROR_REPORT();
  HOST_MENU_RELEASE(menu, 0);
  return 0;
}

}  // namespace

int ctratom_main() {
  UTL_MSG_CLEAR(0);
  FarPtr<COMM_AREA> comm;
  if (!PC_GET_COMM_PTR(&comm)) {
    UTL_MSG_REPORT("*** BAD ENTRY POINT ***");
    return 0;
  }
  if (comm->nmols == 0) {
    HOST_TEXT(MSG_X, MSG_Y[1], "No Molecules Available");
    return 0;
  }
  const std::int16_t menu = HOST_MENU_CREATE(1, 11);
  if (menu == 0) {
    UTL_MSG_REPORT("Error getting menu");
    return 0;
  }
  HOST_MENU_SHOW(menu);
  for (;;) {
    FarPtr<MOL_HDR> hdr;
    std::int16_t atom = 0, cancel = 0;
    if (!PC_ATOM_PICKED(0, &hdr, &atom, &cancel, 0)) return fail(menu);
    if (cancel) {
      UTL_MSG_CLEAR(1);
      HOST_MENU_RELEASE(menu, 0);
      return 0;
    }
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(hdr->id, atom);
    if (!a) return fail(menu);
    const float px = a->x, py = a->y, pz = a->z;
    FarPtr<SEG_RECORD> rec = HOST_SEG_RECORD(hdr->seg).as<SEG_RECORD>();
    if (!rec || !rec.get()) {
      UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NOT_IMPLEM, "ctratom");
      return fail(menu);
    }
    shift_molecule(hdr, rec, px, py, pz);
    reset_view_translation(hdr->seg);
    HOST_REDRAW();
  }
}
