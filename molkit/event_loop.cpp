// molkit, the build module: start-up (first start, or resumption after a hand-off
// from the saved BUILD_STATE), the event loop that routes menu choices and picks, and
// the quit action.
#include <cstdlib>

#include "lib/host_requests.h"
#include "lib/math_checked.h"
#include "lib/runtime.h"
#include "lib/types.h"
#include "molkit/molkit.h"

namespace molkit {

namespace {

// The event mask of the loop: picks, menu choices and events while the button is held.
constexpr std::int16_t kLoopMask = 44;

std::uint8_t type_color(std::int16_t type) {
  FarPtr<ATYPE_REC> t = type ? find_atype(type) : FarPtr<ATYPE_REC>();
  return t ? static_cast<std::uint8_t>(t->color & 0xFF) : 0;
}

bool molecule_exists(std::int16_t id) {
  return id != 0 && PC_MOL_FIND_HDR(id);
}

// A saved molecule that another program deleted in the meantime is forgotten, so that
// no command reaches records that are gone.
void forget_vanished_molecules() {
  if (frag_mol && !molecule_exists(frag_mol)) {
    frag_mol = frag_seg = frag_valence = frag_anchor = 0;
    frag_valence_bond = {};
  }
  if (main_mol && !molecule_exists(main_mol)) main_mol = main_seg = 0;
}

}  // namespace

void build_exit(int status) {
  std::exit(status);
}

void build_start() {
  UTL_MSG_CLEAR(0);
  if (!PC_GET_COMM_PTR(&comm)) {
    UTL_MSG_REPORT("*** BAD ENTRY POINT ***");
    build_exit(255);
  }
  UTL_MATH_INSTALL_HOOK();
  selected_type = PC_ATYPE_ID("*");
  valence_type = PC_ATYPE_ID("~");
  selected_color = type_color(selected_type);
  valence_color = type_color(valence_type);
  view_info = HOST_WINDOW_INFO(1);

  if (FarPtr<BUILD_STATE> rec = state_record(); rec && rec.get()) {
    build_load_state(*rec.get());
    if (menu != 0) {
      build_menu_set_help(false);
    } else {
      build_menu_create();
    }
    HOST_MENU_SHOW(menu);
    forget_vanished_molecules();
  } else {
    build_clear_state();
    build_menu_create();
    HOST_MENU_SHOW(menu);
    comm->build_state = HOST_ALLOC_ZERO(sizeof(BUILD_STATE), 1);
  }

  if (main_mol == 0) {
    if (FarPtr<MOL_HDR> first = PC_FIND_FIRST_HDR()) {
      main_seg = first->seg;
      main_mol = first->id;
    }
  }
  twist_reset();
  dragging = false;
  running = true;
  // Among others, the lookup of an empty molecule table records one.
  if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
}

void build_main() {
  build_start();
  while (running) {
    std::int16_t word2 = 0, item = 0, window = 0, seg = 0, held = 0;
    std::int32_t index = -1;
    const std::int16_t result =
        HOST_WAIT_EVENT(nullptr, &word2, &item, &window, &seg, &index, &held, kLoopMask);
    if (dragging) {
      if (held) {
        twist_step();
      } else {
        twist_end();
        HOST_REDRAW();
      }
      continue;
    }
    const bool on_handle =
        window == 1 && twist_seg() != 0 && seg == twist_seg() && index == twist_handle_point();
    if (on_handle) {
      FarPtr<std::int16_t> allowed = view_info.field<std::int16_t>(18);
      if (allowed && allowed.get() && *allowed.get() != 0) {
        dragging = true;
        drag_sign = (result & 1) ? 1.0 : -1.0;
        twist_begin();
        twist_step();
      } else {
        HOST_MAIN_EDIT();
      }
      continue;
    }
    if (held) continue;
    if (item != 0) {
      build_menu_select(item);
    } else if (window == 1) {
      attach_fragment(seg, index);
    } else if (window == 2) {
      select_valence(seg, static_cast<std::int16_t>(index + 1));
    }
  }
  twist_reset();
  if (UTL_ERROR_PENDING()) {
    UTL_ERROR_ADD_TRACE("BUILD");
    UTL_ERROR_REPORT();
    UTL_MSG_CLEAR(0);
    build_exit(255);
  }
  UTL_MSG_CLEAR(0);
  build_exit(0);
}

void build_quit() {
  if (frag_mol != 0) {
    PC_MOL_DELETE(frag_mol);
    frag_mol = 0;
  }
  if (frag_seg != 0) {
    HOST_SEG_REMOVE(frag_seg);
    frag_seg = 0;
  }
  HOST_MAIN_EDIT();
  if (comm->group_names) HOST_FREE(comm->group_names.as<void>());
  comm->group_names = {};
  comm->n_groups = 0;
  if (comm->fragment_names) HOST_FREE(comm->fragment_names.as<void>());
  comm->fragment_names = {};
  comm->n_fragments = 0;
  // The help names live in this run's data, which ends with it.
  build_menu_set_help(true);
  HOST_MENU_RELEASE(menu, 0);
  if (BUILD_STATE* rec = state_record().get()) *rec = BUILD_STATE{};
  running = false;
}

}  // namespace molkit
