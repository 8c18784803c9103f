#include "lib/picking.h"

#include <cstdio>
#include <cstring>

#include "lib/block_chain.h"
#include "lib/display_records.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"

namespace {

struct Pick {
  std::int16_t item = 0, window = 0, seg = 0;
  std::int32_t point = 0;
  std::uint32_t entry = 0;  // the picked molecule's table entry, where the host knows it
};

Pick wait_pick() {
  Pick p;
  std::uint8_t area[4] = {};
  std::int16_t word2 = 0, held = 0;
  HOST_WAIT_EVENT(area, &word2, &p.item, &p.window, &p.seg, &p.point, &held, kPickMask);
  std::memcpy(&p.entry, area, sizeof p.entry);
  return p;
}

const char* atom_prompt(std::int16_t n) {
  switch (n) {
    case 1:
      return "Pick first atom";
    case 2:
      return "Pick second atom";
    case 3:
      return "Pick third atom";
    case 4:
      return "Pick fourth atom";
    default:
      return "Pick atom";
  }
}

}  // namespace

std::int16_t PC_ATOM_PICKED(std::int16_t n, FarPtr<MOL_HDR>* hdr, std::int16_t* atom,
                            std::int16_t* cancel, std::int16_t mark) {
  *cancel = 0;
  *atom = 0;
  UTL_MSG_CLEAR(1);
  const char* prompt = atom_prompt(n);
  for (;;) {
    HOST_TEXT(MSG_X, MSG_Y[1], prompt);
    const Pick p = wait_pick();
    if (p.item == -1) {
      *cancel = -1;
      return 1;
    }
    if (p.seg == 0) continue;
    FarPtr<MOL_HDR> mol = get_mol_from_seg(p.seg, p.entry);
    if (!mol) {
      HOST_TEXT(2, 12, "MOLECULE NOT FOUND");
      UTL_DELAY(1000);
      HOST_TEXT(2, 12, "                  ");
      UTL_ERROR_ADD_TRACE("PC_ATOM_PICKED");
      return 0;
    }
    // Points past the atoms (the twist handle) are not atoms; nor is a negative index.
    if (p.point < 0 || p.point >= mol->natoms) continue;
    *hdr = mol;
    *atom = static_cast<std::int16_t>(p.point + 1);
    UTL_MSG_CLEAR(1);
    if (mark != 0) HOST_ADD_MARKER(HOST_SEG_RECORD(p.seg), mark, p.point, 'o');
    return 1;
  }
}

std::int16_t PC_MOL_PICKED(const char* prompt) {
  int checkpoint = 0;
  std::int16_t menu = 0;
  bool cancelled = false;
  std::int16_t id = 0;
  UTL_MSG_CLEAR(0);
  if (!g_comm || g_comm->nmols == 0) return 0;
  HOST_TEXT(MSG_X, MSG_Y[1], prompt);
  do {
    menu = HOST_MENU_CREATE(1, 11);
    if (menu == 0) {
      checkpoint = 1;
      break;
    }
    HOST_MENU_SHOW(menu);
    Pick p;
    do p = wait_pick();
    while (p.item == 0 && p.seg == 0);
    if (p.item == -1) {
      cancelled = true;
    } else if (p.seg != 0) {
      FarPtr<MOL_HDR> mol = get_mol_from_seg(p.seg, p.entry);
      if (!mol) {
        HOST_MENU_RELEASE(menu, 0);
        checkpoint = 2;
        break;
      }
      id = mol->id;
      if (id == 0) {
        HOST_MENU_RELEASE(menu, 0);
        checkpoint = 3;
        break;
      }
    }
    if (HOST_MENU_RELEASE(menu, 0) != 0) {
      checkpoint = 4;
      break;
    }
    UTL_MSG_CLEAR(0);
    return cancelled ? -1 : id;
  } while (false);
  char text[56];
  std::snprintf(text, sizeof text, "*** ERROR IN MOLECULE PICK -- CHECKPOINT %d ***", checkpoint);
  UTL_MSG_REPORT(text);
  return 0;
}

std::int16_t SET_CUR_MOL(const char* prompt) {
  HOST_MAIN_EDIT();
  if (!g_comm || !g_comm->mol_table) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_UTL, SEV_F, ERR_NO_MOLTABLE, "SET_CUR_MOL");
    return -1;
  }
  // Whether one molecule alone is shown: the walk ends at the second, so that a session
  // of thousands shown does not look at every one.
  int shown = 0;
  std::int16_t last = 0;
  std::int64_t left = chain_block_bound<MOL_TABLE>();
  for (FarPtr<MOL_TABLE> t = g_comm->mol_table; t.get() && shown < 2 && left-- > 0;
       t = chain_link(t))
    for (int i = 0; i < kMolsPerTable; ++i) {
      FarPtr<MOL_HDR> h = t->entry[i];
      if (!h || !h.get() || h->dsp_mode != 1) continue;
      ++shown;
      last = h->id;
    }
  if (shown == 1) {
    if (last == 0 || !PC_MOL_FIND_HDR(last)) {
      UTL_ERROR_SIGNAL(LIB_PC, FAC_UTL, SEV_F, ERR_NO_CURRMOL, "SET_CUR_MOL");
      return -1;
    }
    g_comm->cur_mol = last;
    return last;
  }
  std::int16_t id = PC_MOL_PICKED(prompt);
  if (id > 0) g_comm->cur_mol = id;
  return id;
}
