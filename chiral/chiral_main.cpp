// chiral: asks for a molecule, labels its chiral centres R or S and offers the two
// inversions, relabelling after each, until the user leaves the menu. Exit status 0
// on every path.
#include "chiral/chiral.h"
#include "lib/display.h"
#include "lib/host_requests.h"
#include "lib/picking.h"
#include "lib/runtime.h"
#include "lib/types.h"
#include "lib/valence.h"

CHIRAL_STATE g_chiral;

namespace {

int early_end() {
  UTL_ERROR_REPORT();
  chiral_free_centres();
  return 0;
}

int failure_end(std::int16_t menu) {
  UTL_ERROR_REPORT();
  chiral_free_centres();
  PC_MOL_REDISPLAY(g_chiral.mol_id, 1);
  HOST_MENU_RELEASE(menu, 0);
  return 0;
}

}  // namespace

int chiral_main() {
  CHIRAL_STATE& st = g_chiral;
  UTL_MSG_CLEAR(0);
  FarPtr<COMM_AREA> comm;
  if (!PC_GET_COMM_PTR(&comm)) return early_end();

  // Without any molecule there is no molecule table either, and the pick would end
  // the module without a word: say why first.
  if (comm->nmols == 0) {
    HOST_TEXT(MSG_X, MSG_Y[1], "No Molecules Available");
    return 0;
  }
  st.mol_id = SET_CUR_MOL("Pick chiral molecule");
  if (st.mol_id < 1) {
    if (st.mol_id != -1) HOST_TEXT(MSG_X, MSG_Y[1], "No Molecules Available");
    return 0;
  }
  st.mol_hdr = PC_MOL_FIND_HDR(st.mol_id);
  if (!st.mol_hdr) return early_end();
  st.atype_dummy = PC_ATYPE_ID("~");
  st.atype_h = PC_ATYPE_ID("H");
  if (st.atype_dummy == 0 || st.atype_h == 0) return early_end();
  g_atype_dummy = st.atype_dummy;
  g_atype_h = st.atype_h;

  const std::int16_t menu = HOST_MENU_CREATE(1, 11);
  if (menu == 0) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NOT_IMPLEM, "chiral");
    return early_end();
  }
  HOST_MENU_ADD(menu, 11, "INVERT MOLECULE", 0, "INVERT1.HLP");
  HOST_MENU_ADD(menu, 11, "INVERT ATOM", 0, "INVERT2.HLP");
  HOST_MENU_SHOW(menu);

  if (!CHIRALRS()) {
    // Out of host memory the molecule gets no labels at all: the user is told so. Any
    // other failure has shown its own notice ("Molecule too complex").
    if (UTL_ERROR_CODE() == ERR_NO_MEMORY) {
      UTL_MSG_CLEAR(3);
      UTL_MSG_REPORT("Not enough host memory: no chiral centers were labelled");
    }
    UTL_ERROR_CLEAR();
    return failure_end(menu);
  }

  for (;;) {
    std::uint8_t area[4];
    std::int16_t word2 = 0, item = 0, window = 0, seg = 0, held = 0;
    std::int32_t point = 0;
    HOST_WAIT_EVENT(area, &word2, &item, &window, &seg, &point, &held, kPickMask);
    if (item == -1) break;
    if (held != 0) continue;
    if (item == 1) {
      if (!INVERT_ALL()) return failure_end(menu);
    } else if (item == 2) {
      if (!INVERT()) return failure_end(menu);
      // INVERT showed a menu of its own and took it down: this one is up again.
      HOST_MENU_SHOW(menu);
    }
  }
  PC_MOL_REDISPLAY(st.mol_id, 1);
  HOST_MENU_RELEASE(menu, 0);
  UTL_MSG_CLEAR(0);
  chiral_free_centres();
  return 0;
}
