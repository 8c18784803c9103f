// DEL_ATOM (REMOVE): the user picks atoms one after another and each goes in the way
// that keeps the rest buildable. A terminal atom becomes an unfilled valence 1.0 A
// from its neighbour; an inner atom is deleted and each neighbour that keeps other
// bonds gets an unfilled valence where it was; neighbours that hung on it alone go
// with it; an atom with only terminal neighbours takes the whole molecule with it.
// Deleting an atom record lowers every later id, so deletions go from the top down.
#include <algorithm>

#include "lib/display.h"
#include "lib/display_records.h"
#include "lib/host_requests.h"
#include "lib/picking.h"
#include "lib/runtime.h"
#include "lib/types.h"
#include "molkit/molkit.h"

namespace molkit {

namespace {

constexpr int kMaxNeighbours = 10;

struct Neighbourhood {
  std::int16_t n[kMaxNeighbours] = {};  // neighbour ids, ascending
  std::int16_t m[kMaxNeighbours] = {};  // each neighbour's own neighbour count
  std::int16_t b[kMaxNeighbours] = {};  // the bond type to each
  std::int16_t c = 0;
};

bool delete_atom_record(FarPtr<MOL_HDR> hdr, std::int16_t atom) {
  FarPtr<ATOM_REC> rec = PC_FIND_ATOM(hdr->id, atom);
  return rec && PC_DELETE_ATOM_REC(hdr, rec);
}

bool delete_atom_and_bonds(FarPtr<MOL_HDR> hdr, std::int16_t atom) {
  return PC_DELETE_BONDS(hdr, atom) && delete_atom_record(hdr, atom);
}

// The fragment lost atoms: its selected valence is found again by its type, and its
// display number follows the rebuilt display.
void fragment_changed(FarPtr<MOL_HDR> hdr) {
  frag_seg = hdr->seg;
  frag_valence = frag_anchor = 0;
  frag_valence_bond = {};
  const std::int16_t natoms = hdr->natoms;
  for (int k = 1; k <= natoms; ++k) {  // int: a count of 32767 must not wrap
    const auto i = static_cast<std::int16_t>(k);
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(hdr->id, i);
    if (!a || a->atype != selected_type) continue;
    if (FarPtr<BOND_REC> bond = atom_first_bond(hdr->id, i)) {
      frag_valence = i;
      frag_anchor = bond->atom1 == i ? bond->atom2 : bond->atom1;
      frag_valence_bond = bond;
    }
    break;
  }
  if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
}

// Shows the changed molecule again, in the window that showed it.
bool redisplay(FarPtr<MOL_HDR> hdr) {
  const std::int16_t id = hdr->id;
  const SEG_RECORD* old = HOST_SEG_RECORD(hdr->seg).as<SEG_RECORD>().get();
  const std::int16_t window = old ? old->window : 0;
  if (!PC_MOL_DSP(id, 1)) return false;
  const SEG_RECORD* fresh = HOST_SEG_RECORD(hdr->seg).as<SEG_RECORD>().get();
  if ((window == 1 || window == 2) && fresh && fresh->window != window) {
    HOST_SEG_SHOW(window, hdr->seg);
    hdr->dsp_mode = window;
  }
  return true;
}

}  // namespace

std::int16_t PC_DELETE_BONDS(FarPtr<MOL_HDR> hdr, std::int16_t atom) {
  auto fail = [] {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NULL_PTR, "PC_DELETE_BONDS");
    return std::int16_t{0};
  };
  if (hdr->bonds.null()) return fail();
  const std::int16_t nbonds = hdr->nbonds;
  std::int16_t at = 1;
  for (std::int16_t seen = 0; seen < nbonds; ++seen) {
    FarPtr<BOND_REC> b = PC_FIND_BOND(hdr->id, at);
    if (!b) return fail();
    if (b->atom1 == atom || b->atom2 == atom) {
      // The later records move down into its place.
      if (!PC_DELETE_BOND_REC(hdr, b)) return fail();
    } else {
      ++at;
    }
  }
  return 1;
}

std::int16_t PC_REMOVE_CENTER_ATOM(FarPtr<MOL_HDR> hdr, std::int16_t atom,
                                   const std::int16_t* neighbours, const std::int16_t* counts,
                                   std::int16_t c, const std::int16_t* btypes) {
  auto fail = [] {
    UTL_ERROR_ADD_TRACE("PC_REMOVE_CENTER_ATOM");
    return std::int16_t{0};
  };
  const std::int16_t T = PC_ATYPE_ID("~ ");
  if (T == 0) return fail();
  const std::int16_t id = hdr->id;
  FarPtr<ATOM_REC> rec = PC_FIND_ATOM(id, atom);
  if (!rec) return fail();
  const VEC3 P{rec->x, rec->y, rec->z};
  std::int16_t doomed[kMaxNeighbours];
  int nd = 0;
  for (std::int16_t k = 0; k < c; ++k) {
    if (counts[k] > 1) {
      const std::int16_t v = PC_APPEND_ATOM(id, T, &P);
      if (v == 0 || PC_APPEND_BOND(id, btypes[k], neighbours[k], v) == 0 ||
          PC_GEOM_SET_DISTANCE(id, neighbours[k], v, 1.0) == 0)
        return fail();
    } else {
      doomed[nd++] = neighbours[k];
    }
  }
  bool gone = false;
  for (int k = nd - 1; k >= 0; --k) {
    if (!gone && doomed[k] < atom) {
      if (!delete_atom_and_bonds(hdr, atom)) return fail();
      gone = true;
    }
    if (!delete_atom_and_bonds(hdr, doomed[k])) return fail();
  }
  if (!gone && !delete_atom_and_bonds(hdr, atom)) return fail();
  return 1;
}

std::int16_t PC_REMOVE_ATOM(FarPtr<MOL_HDR> hdr, std::int16_t atom) {
  auto fail = [] {
    UTL_ERROR_ADD_TRACE("PC_REMOVE_ATOM");
    return std::int16_t{0};
  };
  const std::int16_t T = PC_ATYPE_ID("~");
  if (T == 0) return fail();
  const std::int16_t id = hdr->id;
  Neighbourhood nb;
  if (!find_connected_atoms(id, atom, nb.n, &nb.c, nb.b)) return fail();
  for (std::int16_t k = 0; k < nb.c; ++k) {
    std::int16_t others[kMaxNeighbours], types[kMaxNeighbours];
    if (!find_connected_atoms(id, nb.n[k], others, &nb.m[k], types)) return fail();
  }
  FarPtr<ATOM_REC> rec = PC_FIND_ATOM(id, atom);
  if (!rec) return fail();

  const bool all_terminal = std::all_of(nb.m, nb.m + nb.c, [](std::int16_t m) { return m == 1; });
  if (hdr->natoms - 1 == nb.c && all_terminal) {
    const std::int16_t seg = hdr->seg;
    if (!PC_MOL_DELETE(id)) return fail();
    HOST_SEG_REMOVE(seg);
    comm->cur_mol = 0;
    main_mol = 0;
    main_seg = 0;
    // The fragment's records are gone with it: nothing may reach them any more.
    if (id == frag_mol) {
      frag_mol = frag_seg = frag_valence = frag_anchor = 0;
      frag_valence_bond = {};
    }
    HOST_REDRAW();
    return 1;
  }
  if (nb.c == 1) {
    if (rec->atype == T) {
      if (!PC_DELETE_BONDS(hdr, atom)) return fail();
      if (nb.m[0] <= 1) {
        const std::int16_t hi = std::max(atom, nb.n[0]), lo = std::min(atom, nb.n[0]);
        if (!delete_atom_record(hdr, hi) || !delete_atom_record(hdr, lo)) return fail();
      } else if (!delete_atom_record(hdr, atom)) {
        return fail();
      }
    } else {
      rec->atype = T;
      std::uint8_t color = static_cast<std::uint8_t>(hdr->color & 0xFF);
      if (color == 0)
        if (FarPtr<ATYPE_REC> t = find_atype(T)) color = static_cast<std::uint8_t>(t->color & 0xFF);
      rec->color = color;
      const std::int16_t bond = PC_RETRIEVE_BOND(id, atom, nb.n[0]);
      if (bond == 0 || !PC_FIND_BOND(id, bond)) return fail();
      if (PC_GEOM_SET_DISTANCE(id, nb.n[0], atom, 1.0) == 0) return fail();
    }
  } else if (!PC_REMOVE_CENTER_ATOM(hdr, atom, nb.n, nb.m, nb.c, nb.b)) {
    return fail();
  }

  if (!redisplay(hdr)) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NULL_PTR, "PC_REMOVE_ATOM");
    return 0;
  }
  main_seg = hdr->seg;
  if (id == frag_mol) fragment_changed(hdr);
  HOST_REDRAW();
  return 1;
}

void remove_atom() {
  const std::int16_t remove_menu = HOST_MENU_LOAD("BLDREMV.MEN");
  bool failed = false;
  for (;;) {
    FarPtr<MOL_HDR> hdr;
    std::int16_t atom = 0, cancel = 0;
    if (!PC_ATOM_PICKED(0, &hdr, &atom, &cancel, 0)) {
      failed = true;
      break;
    }
    if (cancel == -1) break;
    comm->cur_mol = hdr->id;
    if (!PC_REMOVE_ATOM(hdr, atom)) {
      failed = true;
      break;
    }
    if (comm->cur_mol == 0) break;
  }
  if (failed) {
    UTL_MSG_CLEAR(0);
    UTL_ERROR_ADD_TRACE("remove_atom");
    UTL_ERROR_REPORT();
  }
  HOST_MENU_RELEASE(remove_menu, 1);
  if (!failed) UTL_MSG_CLEAR(0);
}

}  // namespace molkit
