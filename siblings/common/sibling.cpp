// The shared start-up, prompts and display rebuild of the sibling programs.
#include "siblings/common/sibling.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/block_chain.h"
#include "lib/display.h"
#include "lib/display_records.h"
#include "lib/host_requests.h"
#include "lib/picking.h"
#include "lib/runtime.h"
#include "lib/types.h"
#include "molkit/build_state.h"

namespace siblings {

namespace {

constexpr std::int16_t kLineMax = 40;

bool exists(std::int16_t id) {
  return id != 0 && PC_MOL_FIND_HDR(id);
}

FarPtr<BUILD_STATE> state_of(const Context& ctx) {
  return ctx.comm ? ctx.comm->build_state.as<BUILD_STATE>() : FarPtr<BUILD_STATE>();
}

}  // namespace

bool start(Context& ctx) {
  UTL_MSG_CLEAR(0);
  if (!PC_GET_COMM_PTR(&ctx.comm)) {
    UTL_MSG_REPORT("*** BAD ENTRY POINT ***");
    return false;
  }
  ctx.unfilled = PC_ATYPE_ID("~");
  ctx.selected = PC_ATYPE_ID("*");
  ctx.hydrogen = PC_ATYPE_ID("H");
  if (FarPtr<BUILD_STATE> rec = state_of(ctx); rec && rec.get()) {
    ctx.main_mol = rec->main_mol;
    ctx.main_seg = rec->main_seg;
    ctx.frag_mol = rec->frag_mol;
    ctx.frag_seg = rec->frag_seg;
  }
  // A saved molecule another program deleted since is forgotten.
  if (!exists(ctx.frag_mol)) ctx.frag_mol = ctx.frag_seg = 0;
  if (!exists(ctx.main_mol)) ctx.main_mol = ctx.main_seg = 0;
  if (ctx.main_mol == 0) {
    // As the build module does: the first molecule of the table shown in the main window.
    for (FarPtr<MOL_TABLE> t = ctx.comm->mol_table; t && t.get() && ctx.main_mol == 0; t = t->next)
      for (int i = 0; i < kMolsPerTable; ++i) {
        FarPtr<MOL_HDR> h = t->entry[i];
        if (h && h.get() && h->dsp_mode == 1 && h->id != ctx.frag_mol) {
          ctx.main_mol = h->id;
          ctx.main_seg = h->seg;
          break;
        }
      }
  }
  if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
  return true;
}

bool start_on_main(Context& ctx, int* status) {
  *status = 0;
  if (!start(ctx)) {
    *status = 255;
    return false;
  }
  if (ctx.main_mol == 0) {
    notice("No molecule in main window");
    return false;
  }
  return true;
}

void save_main(const Context& ctx) {
  if (FarPtr<BUILD_STATE> rec = state_of(ctx); rec && rec.get()) {
    rec->main_mol = ctx.main_mol;
    rec->main_seg = ctx.main_seg;
  }
}

void notice(const char* text) {
  HOST_TEXT(MSG_X, MSG_Y[2], text);
  UTL_MSG_PAUSE();
  UTL_MSG_CLEAR(2);
}

void show_line(int n, const char* text) {
  UTL_MSG_CLEAR(static_cast<std::int16_t>(n));
  HOST_TEXT(MSG_X, MSG_Y[n], text);
}

Pick wait_atom(std::int16_t mol, const char* prompt, std::int16_t window_wanted) {
  for (;;) {
    show_line(1, prompt);
    std::uint8_t area[4];
    std::int16_t word2 = 0, item = 0, window = 0, seg = 0, held = 0;
    std::int32_t point = -1;
    HOST_WAIT_EVENT(area, &word2, &item, &window, &seg, &point, &held, kPickMask);
    if (item == -1) return Pick{Pick::Cancel, 0, -1};
    if (item != 0) return Pick{Pick::Item, 0, item};
    FarPtr<MOL_HDR> hdr = seg ? get_mol_from_seg(seg) : FarPtr<MOL_HDR>();
    if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
    if (hdr && hdr->id == mol && window == window_wanted && point >= 0 && point < hdr->natoms)
      return Pick{Pick::Atom, static_cast<std::int16_t>(point + 1), 0};
    notice(window_wanted == 2 ? "Please pick an atom of the fragment in the small window"
                              : "Please pick an atom of the molecule in the main window");
  }
}

int pick_bond(std::int16_t mol, const char* what, std::int16_t* a, std::int16_t* b,
              std::int16_t* item, std::int16_t window) {
  char prompt[64];
  *item = 0;
  for (;;) {
    std::snprintf(prompt, sizeof prompt, "Pick first atom of the %s", what);
    Pick p = wait_atom(mol, prompt, window);
    if (p.kind != Pick::Atom) {
      *item = p.item;
      return 0;
    }
    std::snprintf(prompt, sizeof prompt, "Pick second atom of the %s", what);
    Pick q = wait_atom(mol, prompt, window);
    if (q.kind != Pick::Atom) {
      *item = q.item;
      return 0;
    }
    if (p.atom != q.atom && PC_RETRIEVE_BOND(mol, p.atom, q.atom) > 0) {
      *a = p.atom;
      *b = q.atom;
      UTL_MSG_CLEAR(1);
      return 1;
    }
    if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
    notice("Sorry, these atoms are not bonded");
  }
}

int exit_status(const char* program) {
  if (!UTL_ERROR_PENDING()) return 0;
  UTL_ERROR_ADD_TRACE(program);
  UTL_ERROR_REPORT();
  return 255;
}

int ask_number(const char* prompt, double* value) {
  for (;;) {
    show_line(3, prompt);
    char line[kLineMax + 1] = {};
    const std::int16_t n = HOST_READ_LINE(line, kLineMax, sizeof line);
    UTL_MSG_CLEAR(3);
    if (n == -1) return -1;
    if (n == 0 || line[0] == '\0') return 0;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(line, &end);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (end != line && end && *end == '\0' && errno == 0 && std::isfinite(v)) {
      *value = v;
      return 1;
    }
    notice("*** UNABLE TO INTERPRET THE NUMBER YOU TYPED ***");
  }
}

std::int16_t redisplay(std::int16_t mol) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr) return 0;
  const SEG_RECORD* old = HOST_SEG_RECORD(hdr->seg).as<SEG_RECORD>().get();
  const std::int16_t window = old ? old->window : 1;
  PC_MOL_REDISPLAY(mol, 1);
  const SEG_RECORD* fresh = HOST_SEG_RECORD(hdr->seg).as<SEG_RECORD>().get();
  if ((window == 1 || window == 2) && fresh && fresh->window != window)
    HOST_SEG_SHOW(window, hdr->seg);
  hdr->dsp_mode = window == 2 ? 2 : 1;
  HOST_REDRAW();
  return hdr->seg;
}

VEC3 position(std::int16_t mol, std::int16_t atom) {
  FarPtr<ATOM_REC> a = PC_FIND_ATOM(mol, atom);
  return a ? VEC3{a->x, a->y, a->z} : VEC3{0.0f, 0.0f, 0.0f};
}

void set_position(std::int16_t mol, std::int16_t atom, const VEC3& p) {
  if (FarPtr<ATOM_REC> a = PC_FIND_ATOM(mol, atom)) {
    a->x = p.x;
    a->y = p.y;
    a->z = p.z;
  }
}

std::int16_t atom_type(std::int16_t mol, std::int16_t atom) {
  FarPtr<ATOM_REC> a = PC_FIND_ATOM(mol, atom);
  return a ? a->atype : 0;
}

int neighbours(std::int16_t mol, std::int16_t atom, std::int16_t out[10]) {
  std::int16_t count = 0, btypes[10];
  if (!find_connected_atoms(mol, atom, out, &count, btypes)) {
    UTL_ERROR_CLEAR();
    return 0;
  }
  return count;
}

std::vector<std::vector<std::int16_t>> bonded_lists(std::int16_t mol) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr) {
    UTL_ERROR_CLEAR();
    return {};
  }
  const int n = hdr->natoms;
  std::vector<std::vector<std::int16_t>> out(static_cast<std::size_t>(n > 0 ? n : 0));
  for_each_record(hdr->bonds, hdr->nbonds, [&](std::int64_t, FarPtr<BOND_REC> b) {
    const std::int16_t a1 = b->atom1, a2 = b->atom2;
    if (a1 < 1 || a2 < 1 || a1 > n || a2 > n) return;
    out[static_cast<std::size_t>(a1 - 1)].push_back(a2);
    out[static_cast<std::size_t>(a2 - 1)].push_back(a1);
  });
  return out;
}

std::uint8_t type_color(std::int16_t type) {
  FarPtr<ATYPE_REC> t = type ? find_atype(type) : FarPtr<ATYPE_REC>();
  return t ? static_cast<std::uint8_t>(t->color & 0xFF) : 0;
}

}  // namespace siblings
