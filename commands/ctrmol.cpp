// ctrmol: moves one molecule so that its centroid lies at the origin and resets the
// translation of its view. Exit status 0, or 255 when it ends on an error.
#include "commands/commands.h"
#include "lib/block_chain.h"
#include "lib/display.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/picking.h"
#include "lib/runtime.h"

namespace {

constexpr int kError = 255;

int cannot_find() {
  UTL_MSG_REPORT("*** CANNOT FIND MOLECULE ***");
  return kError;
}

}  // namespace

int ctrmol_main() {
  UTL_MSG_CLEAR(0);
  if (!PC_GET_COMM_PTR(nullptr)) {
    UTL_MSG_REPORT("*** BAD ENTRY POINT ***");
    return kError;
  }
  const std::int16_t id = SET_CUR_MOL("Pick molecule to be centered");
  if (id < 1) {
    // SET_CUR_MOL answers -1 for a cancel and for its own failures: only an error on
    // the stack tells them apart. No molecule table means no molecules at all.
    if (id == -1 && UTL_ERROR_PENDING()) {
      if (UTL_ERROR_CODE() != ERR_NO_MOLTABLE) return cannot_find();
      HOST_TEXT(MSG_X, MSG_Y[1], "No Molecules Available");
    } else if (id != -1) {
      HOST_TEXT(MSG_X, MSG_Y[1], "No Molecules Available");
    }
    return 0;
  }
  if (UTL_ERROR_PENDING()) return cannot_find();
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) return cannot_find();
  const std::int16_t natoms = hdr->natoms;
  // The molecule was picked or is shown, so it has a display; without one, stop.
  FarPtr<SEG_RECORD> rec = HOST_SEG_RECORD(hdr->seg).as<SEG_RECORD>();
  if (natoms <= 0 || !rec || !rec.get()) return cannot_find();

  float sx = 0.0f, sy = 0.0f, sz = 0.0f;
  for_each_record(hdr->atoms, natoms, [&](std::int64_t, FarPtr<ATOM_REC> a) {
    sx += a->x;
    sy += a->y;
    sz += a->z;
  });
  const float cx = sx / natoms, cy = sy / natoms, cz = sz / natoms;

  shift_molecule(hdr, rec, cx, cy, cz);
  reset_view_translation(hdr->seg);
  HOST_REDRAW();
  return 0;
}
