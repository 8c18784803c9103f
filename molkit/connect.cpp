// CONNECT closes a bond between two atoms of one molecule by consuming an unfilled
// valence of each; DISCONNECT breaks a bond and leaves an unfilled valence 1.0 A from
// each former end, along the broken bond.
#include "lib/display.h"
#include "lib/host_requests.h"
#include "lib/math_checked.h"
#include "lib/runtime.h"
#include "lib/types.h"
#include "molkit/molkit.h"

namespace molkit {

namespace {

constexpr std::int16_t kPickMenuMask = 12;

struct Pick {
  std::int16_t seg = 0;
  std::int16_t atom = 0;
  FarPtr<MOL_HDR> hdr;
  std::int16_t atype = 0;
};

// Waits for the pick of an atom of a shown molecule. False when the user cancelled
// (CANCEL or the quit action); all message lines are then cleared.
bool wait_pick(Pick* pick) {
  for (;;) {
    std::int16_t item = 0, window = 0, seg = 0, held = 0;
    std::int32_t index = -1;
    HOST_WAIT_EVENT(nullptr, nullptr, &item, &window, &seg, &index, &held, kPickMenuMask);
    if (item == 3 || item == 4 || item == -1) {
      UTL_MSG_CLEAR(0);
      return false;
    }
    if (seg == 0) continue;
    // A pick on a segment that is no molecule, or past its atoms, picks nothing.
    FarPtr<MOL_HDR> hdr = get_mol_from_seg(seg);
    const std::int16_t atom = static_cast<std::int16_t>(index + 1);
    FarPtr<ATOM_REC> rec = hdr ? PC_FIND_ATOM(hdr->id, atom) : FarPtr<ATOM_REC>();
    if (!rec) {
      UTL_ERROR_CLEAR();
      continue;
    }
    *pick = Pick{seg, atom, hdr, rec->atype};
    return true;
  }
}

void prompt(const char* text) {
  HOST_TEXT(MSG_X, MSG_Y[1], text);
}

void refuse(const char* text) {
  HOST_TEXT(MSG_X, MSG_Y[2], text);
  UTL_MSG_PAUSE();
  UTL_MSG_CLEAR(2);
}

// A refusal after both picks: on line 1, and the command ends.
std::int16_t refuse_and_end(const char* text) {
  HOST_TEXT(MSG_X, MSG_Y[1], text);
  UTL_MSG_PAUSE();
  UTL_MSG_CLEAR(1);
  return 0;
}

// An unfilled valence with the bond that holds it and the atom it stands for.
struct Valence {
  FarPtr<BOND_REC> bond;
  std::int16_t number = 0;
  std::int16_t btype = 0;
  std::int16_t carrier = 0;
};

bool valence_of(std::int16_t mol, std::int16_t v, Valence* out) {
  FarPtr<BOND_REC> b = atom_first_bond(mol, v);
  if (!b) return false;
  const BOND_REC rec = *b.get();
  *out = Valence{b, bond_number(mol, rec.atom1, rec.atom2), rec.btype,
                 rec.atom1 == v ? rec.atom2 : rec.atom1};
  return true;
}

bool single_aromatic_or_amide(std::int16_t t) {
  return t == BT_SINGLE || t == BT_AROMATIC || t == BT_AMIDE;
}

std::int16_t atom_type(std::int16_t mol, std::int16_t atom) {
  FarPtr<ATOM_REC> a = PC_FIND_ATOM(mol, atom);
  return a ? a->atype : 0;
}

bool delete_bond(FarPtr<MOL_HDR> hdr, std::int16_t number) {
  FarPtr<BOND_REC> rec = PC_FIND_BOND(hdr->id, number);
  return rec && PC_DELETE_BOND_REC(hdr, rec);
}

bool delete_atom(FarPtr<MOL_HDR> hdr, std::int16_t atom) {
  FarPtr<ATOM_REC> rec = PC_FIND_ATOM(hdr->id, atom);
  return rec && PC_DELETE_ATOM_REC(hdr, rec);
}

// Rebuilds the changed molecule's display in the window that showed it.
void redisplay(std::int16_t mol) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr) return;
  const SEG_RECORD* old = HOST_SEG_RECORD(hdr->seg).as<SEG_RECORD>().get();
  const std::int16_t window = old ? old->window : 0;
  PC_MOL_REDISPLAY(mol, 1);
  const SEG_RECORD* fresh = HOST_SEG_RECORD(hdr->seg).as<SEG_RECORD>().get();
  if ((window == 1 || window == 2) && fresh && fresh->window != window)
    HOST_SEG_SHOW(window, hdr->seg);
  main_mol = mol;
  main_seg = hdr->seg;
  HOST_REDRAW();
}

}  // namespace

std::int16_t build_connect() {
  if (main_mol == 0) {
    UTL_MSG_CLEAR(0);
    return 0;
  }
  Pick first, second;
  Valence v1, v2;
  prompt("Pick first unfilled valence");
  for (;;) {
    if (!wait_pick(&first)) return 0;
    if (first.atype != valence_type) {
      refuse("Sorry, this valence is already filled");
      continue;
    }
    // A dummy without a bond stands for no valence.
    if (valence_of(first.hdr->id, first.atom, &v1)) break;
  }
  const std::int16_t mol = first.hdr->id;
  std::int16_t t = 0;
  prompt("Pick second unfilled valence");
  for (;;) {
    if (!wait_pick(&second)) return 0;
    if (second.seg != first.seg) {
      refuse("Sorry, atoms must be in the same molecule");
      continue;
    }
    if (second.atype != valence_type) {
      refuse("Sorry, this valence is already filled");
      continue;
    }
    if (!valence_of(mol, second.atom, &v2)) continue;
    if (v1.btype == v2.btype) {
      t = v1.btype;
    } else if (single_aromatic_or_amide(v1.btype) && single_aromatic_or_amide(v2.btype)) {
      float length = 0.0f;
      find_bond_params(atom_type(mol, v1.carrier), atom_type(mol, v2.carrier), &length, &t);
    } else {
      refuse("Sorry, but the bond types are not the same");
      continue;
    }
    break;
  }
  UTL_MSG_CLEAR(1);
  if (v1.carrier == v2.carrier) return refuse_and_end("An atom may not be bonded to itself");
  if (bond_number(mol, v1.carrier, v2.carrier) != 0)
    return refuse_and_end("These two atoms are already bonded");

  FarPtr<MOL_HDR> hdr = first.hdr;
  PC_APPEND_BOND(mol, t, v1.carrier, v2.carrier);
  // Higher numbers first: a deletion moves every later record down.
  const bool v1_later_bond = v1.number > v2.number;
  delete_bond(hdr, v1_later_bond ? v1.number : v2.number);
  delete_bond(hdr, v1_later_bond ? v2.number : v1.number);
  const bool v1_later_atom = first.atom > second.atom;
  delete_atom(hdr, v1_later_atom ? first.atom : second.atom);
  delete_atom(hdr, v1_later_atom ? second.atom : first.atom);
  redisplay(mol);
  return 1;
}

std::int16_t build_disconnect() {
  if (main_mol == 0) {
    UTL_MSG_CLEAR(0);
    return 0;
  }
  Pick first, second;
  prompt("Pick first end of bond to break");
  for (;;) {
    if (!wait_pick(&first)) return 0;
    if (first.atype == valence_type) {
      refuse("Sorry, cannot disconnect an unfilled valence");
      continue;
    }
    break;
  }
  const std::int16_t mol = first.hdr->id;
  std::int16_t number = 0;
  prompt("Pick second end of bond to break");
  for (;;) {
    if (!wait_pick(&second)) return 0;
    if (second.seg != first.seg) {
      refuse("Sorry, atoms must be in the same molecule");
      continue;
    }
    if (second.atype == valence_type) {
      refuse("Sorry, cannot disconnect an unfilled valence");
      continue;
    }
    number = bond_number(mol, first.atom, second.atom);
    if (number == 0) {
      refuse("Sorry, these atoms are not bonded");
      continue;
    }
    break;
  }
  FarPtr<MOL_HDR> hdr = first.hdr;
  FarPtr<BOND_REC> bond = PC_FIND_BOND(mol, number);
  if (!bond) return 0;
  const std::int16_t t = bond->btype;
  PC_DELETE_BOND_REC(hdr, bond);
  UTL_MSG_CLEAR(1);

  FarPtr<ATOM_REC> r1 = PC_FIND_ATOM(mol, first.atom), r2 = PC_FIND_ATOM(mol, second.atom);
  if (!r1 || !r2) return 0;
  const VEC3 p1{r1->x, r1->y, r1->z}, p2{r2->x, r2->y, r2->z};
  const VEC3 d{p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
  const auto length =
      static_cast<float>(UTL_SQRT(static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y +
                                  static_cast<double>(d.z) * d.z));
  // Two atoms at one place give no direction: the valences then point along x.
  const VEC3 u =
      length > 0.0f ? VEC3{d.x / length, d.y / length, d.z / length} : VEC3{1.0f, 0.0f, 0.0f};
  const VEC3 q1{p1.x + u.x, p1.y + u.y, p1.z + u.z};
  const VEC3 q2{p2.x - u.x, p2.y - u.y, p2.z - u.z};
  const std::int16_t n1 = PC_APPEND_ATOM(mol, valence_type, &q1);
  if (n1) PC_APPEND_BOND(mol, t, first.atom, n1);
  const std::int16_t n2 = PC_APPEND_ATOM(mol, valence_type, &q2);
  if (n2) PC_APPEND_BOND(mol, t, second.atom, n2);
  redisplay(mol);
  return 1;
}

}  // namespace molkit
