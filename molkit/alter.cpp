// ALTER: its own small menu (bond length, bond angle, torsion); for each choice the
// user picks the atoms, sees the current value as the molecule is shown, types the
// new one, and one side of the central bond moves rigidly to match. Bonds in rings
// are refused, since no side of them can move alone; so are lengths outside 0.5 to
// 10 A and bond angles outside 0 to 180 degrees, which are asked again.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "lib/block_chain.h"
#include "lib/display.h"
#include "lib/display_records.h"
#include "lib/geometry.h"
#include "lib/host_requests.h"
#include "lib/picking.h"
#include "lib/runtime.h"
#include "molkit/molkit.h"

namespace molkit {

namespace {

constexpr std::int16_t kAlterMask = 12;
constexpr std::int16_t kLineMax = 60;
constexpr std::int16_t kFirstMarkColor = 10;

struct Picks {
  std::int16_t n = 0;
  std::int16_t atoms[4] = {};
  FarPtr<MOL_HDR> mols[4];
  // Why the picked atoms, as they lie, have no value to set; null when they have one.
  const char* no_value = nullptr;
};

// An atom picked twice makes no coordinate (and no side to move).
bool picked_twice(const Picks& p) {
  for (std::int16_t i = 0; i < p.n; ++i)
    for (std::int16_t j = static_cast<std::int16_t>(i + 1); j < p.n; ++j)
      if (p.atoms[i] == p.atoms[j] && p.mols[i] == p.mols[j]) return true;
  return false;
}

// The picks of the last operation, whose marks come off when ALTER ends.
Picks g_last;

void unmark(const Picks& p, std::int16_t count) {
  for (std::int16_t i = 0; i < count; ++i)
    if (const MOL_HDR* h = p.mols[i].get()) HOST_UNMARK_SEG(h->seg);
}

void text_on(std::int16_t line, const char* text) {
  HOST_TEXT(MSG_X, MSG_Y[line], text);
}

// The view of a segment as a rotation and an offset in angstrom: p is seen at
// R^T p + t.
struct View {
  MAT3 R;
  VEC3 t;
};

View view_of(std::int16_t seg) {
  VIEW_XFORM x{};
  View v{};
  for (int i = 0; i < 3; ++i) v.R.m[i][i] = 1.0f;
  if (HOST_GET_VIEW(seg, &x) != 0) return v;
  for (int k = 0; k < 9; ++k) v.R.m[k / 3][k % 3] = static_cast<float>(view_term(x, k));
  v.t = VEC3{static_cast<float>(x.word[18] / 400.0), static_cast<float>(x.word[19] / 400.0),
             static_cast<float>(x.word[20] / 400.0)};
  return v;
}

VEC3 seen(const View& v, const VEC3& p) {
  const float c[3] = {p.x, p.y, p.z};
  float out[3];
  for (int i = 0; i < 3; ++i) {
    float acc = 0.0f;
    for (int j = 0; j < 3; ++j) acc += v.R.m[j][i] * c[j];
    const float t[3] = {v.t.x, v.t.y, v.t.z};
    out[i] = acc + t[i];
  }
  return VEC3{out[0], out[1], out[2]};
}

std::int16_t pick_and_measure(std::int16_t n, Picks* picks) {
  if (n < 2 || n > 4) return 0;
  picks->n = n;
  VEC3 at[4];
  for (std::int16_t i = 0; i < n; ++i) {
    FarPtr<MOL_HDR> hdr;
    std::int16_t atom = 0, cancel = 0;
    const std::int16_t got = PC_ATOM_PICKED(static_cast<std::int16_t>(i + 1), &hdr, &atom, &cancel,
                                            static_cast<std::int16_t>(kFirstMarkColor + i));
    FarPtr<ATOM_REC> rec = got && cancel == 0 ? PC_FIND_ATOM(hdr->id, atom) : FarPtr<ATOM_REC>();
    if (!rec) {
      // A pick that failed ends the operation as a cancel does; its notice was shown.
      if (!got || cancel == 0) UTL_ERROR_CLEAR();
      unmark(*picks, i);
      UTL_MSG_CLEAR(0);
      return -1;
    }
    picks->mols[i] = hdr;
    picks->atoms[i] = atom;
    at[i] = VEC3{rec->x, rec->y, rec->z};
  }
  UTL_MSG_CLEAR(0);
  // Of an atom picked twice there is nothing to measure: the refusal follows.
  if (picked_twice(*picks)) return 1;
  for (std::int16_t i = 0; i < n; ++i) at[i] = seen(view_of(picks->mols[i]->seg), at[i]);
  double value = 0.0;
  picks->no_value = measure_coordinate(at, n, &value);
  const auto shown = static_cast<double>(static_cast<float>(value));
  char text[48];
  if (n == 2) {
    // A distance of atoms at one point is still a distance, though not one to set.
    std::snprintf(text, sizeof text, "DISTANCE = %.3f ANGSTROMS", shown);
  } else if (picks->no_value) {
    return 1;
  } else if (n == 3) {
    std::snprintf(text, sizeof text, "BOND ANGLE = %.1f DEGREES", shown);
  } else {
    std::snprintf(text, sizeof text, "TORSION ANGLE = %.1f DEGREES", shown);
  }
  text_on(2, text);
  return 1;
}

// A notice on message line 1, a pause, and the line blanked again.
void line_one_notice(const char* text) {
  text_on(1, text);
  UTL_MSG_PAUSE();
  char blanks[49];
  std::memset(blanks, ' ', 48);
  blanks[48] = '\0';
  text_on(1, blanks);
}

// Physical bounds of a typed bond length (angstrom) and bond angle (degree); 0 is
// no change, as an empty line is.
constexpr double kShortestBond = 0.5, kLongestBond = 10.0;
constexpr double kWidestAngle = 180.0;

// Why a typed value cannot be set (null when it can): a length or angle that no
// molecule has would leave atoms merged or folded through one another.
const char* out_of_range(std::int16_t n, double v) {
  if (v == 0.0) return nullptr;
  if (n == 2 && (v < kShortestBond || v > kLongestBond))
    return "*** A LENGTH MUST BE 0.5 TO 10 ANGSTROMS ***";
  if (n == 3 && (v < 0.0 || v > kWidestAngle)) return "*** AN ANGLE MUST BE 0 TO 180 DEGREES ***";
  return nullptr;
}

std::int16_t PC_ALTER(const Picks& p) {
  static const char* const kPrompts[] = {"ENTER NEW DISTANCE > ", "ENTER NEW BOND ANGLE > ",
                                         "ENTER NEW TORSION ANGLE > "};
  if (p.n < 2 || p.n > 4) return 0;
  float value = 0.0f;
  for (;;) {
    text_on(3, kPrompts[p.n - 2]);
    char line[kLineMax + 1] = {};
    if (HOST_READ_LINE(line, kLineMax, sizeof line) == 0) return 1;
    // nan, inf and what overflows a float (1e39) would move atoms to no place.
    if (std::sscanf(line, "%f", &value) != 1 || !std::isfinite(value)) {
      line_one_notice("*** UNABLE TO INTERPRET THE NUMBER YOU TYPED ***");
      return 0;
    }
    const char* why = out_of_range(p.n, value);
    if (!why) break;
    // Refused before anything moves, and asked again.
    line_one_notice(why);
  }
  const std::int16_t mol = p.mols[0] ? p.mols[0]->id : 0;
  if (mol == 0) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NOT_IMPLEM, "PC_ALTER");
    return 0;
  }
  const double v = value;
  const std::int16_t* a = p.atoms;
  std::int16_t done = 1;
  if (p.n == 2) {
    if (v != 0.0) done = PC_GEOM_SET_DISTANCE(mol, a[0], a[1], v);
  } else if (p.n == 3) {
    if (v != 0.0) done = PC_GEOM_SET_ANGLE(mol, a[0], a[1], a[2], v);
  } else {
    done = PC_GEOM_SET_TORSION(mol, a[0], a[1], a[2], a[3], v);
  }
  if (done == 0) {
    UTL_ERROR_ADD_TRACE("PC_ALTER");
    return 0;
  }
  return 1;
}

// The coordinate's atoms must be bonded in a chain, its central bond may not lie in a
// ring and the atoms must give it a value; the notice of what is wrong, null when all
// is well.
const char* coordinate_fault(const Picks& p) {
  FarPtr<MOL_HDR> hdr = p.mols[0];
  const std::int16_t m = hdr->id;
  const std::int16_t* a = p.atoms;
  if (picked_twice(p))
    return p.n == 2   ? "*** These atoms are not bonded ***"
           : p.n == 3 ? "*** This is not a bond angle ***"
                      : "*** This is not a torsion angle ***";
  if (p.n == 2) {
    if (bond_number(m, a[0], a[1]) == 0) return "*** These atoms are not bonded ***";
    if (is_ring_bond(hdr, a[0], a[1])) return "*** Bonds in rings cannot be altered ***";
  } else if (p.n == 3) {
    if (bond_number(m, a[0], a[1]) == 0 || bond_number(m, a[1], a[2]) == 0)
      return "*** This is not a bond angle ***";
    // The side across the second bond moves: an angle with one bond in a ring is
    // turned from its other end (see orient_angle), one with both is refused.
    if (is_ring_bond(hdr, a[0], a[1]) && is_ring_bond(hdr, a[1], a[2]))
      return "*** Bond angles in rings cannot be altered ***";
  } else {
    if (bond_number(m, a[0], a[1]) == 0 || bond_number(m, a[1], a[2]) == 0 ||
        bond_number(m, a[2], a[3]) == 0)
      return "*** This is not a torsion angle ***";
    if (is_ring_bond(hdr, a[1], a[2])) return "*** Torsion angles in rings cannot be altered ***";
  }
  return p.no_value;
}

// An angle whose second bond lies in a ring is read from its other end, so that the
// side that moves is the one off the ring, whichever end was picked first.
void orient_angle(Picks& p) {
  if (p.n == 3 && is_ring_bond(p.mols[0], p.atoms[1], p.atoms[2])) {
    std::swap(p.atoms[0], p.atoms[2]);
    std::swap(p.mols[0], p.mols[2]);
  }
}

// The display records of the molecule follow its atoms, atom k with record k.
void update_display(FarPtr<MOL_HDR> hdr) {
  FarPtr<SEG_RECORD> rec = HOST_SEG_RECORD(hdr->seg).as<SEG_RECORD>();
  if (!rec || !rec.get()) return;
  for_each_atom_point(hdr, rec, [](std::int16_t, FarPtr<ATOM_REC> a, FarPtr<DSP_REC> d) {
    if (d) set_point(d, *a);
  });
  HOST_REDRAW();
  HOST_UNMARK_SEG(rec->number);
}

std::int16_t alter_menu_loop(std::int16_t* changed) {
  *changed = 0;
  g_last = Picks{};
  for (;;) {
    UTL_MSG_CLEAR(0);
    std::int16_t item = 0;
    do {
      std::int16_t window = 0, seg = 0, held = 0;
      std::int32_t index = -1;
      item = 0;
      HOST_WAIT_EVENT(nullptr, nullptr, &item, &window, &seg, &index, &held, kAlterMask);
    } while (item == 0);
    if (item == -1) break;
    if (item < 1 || item > 3) continue;
    Picks p;
    const std::int16_t got = pick_and_measure(static_cast<std::int16_t>(item + 1), &p);
    if (got == 0) return 0;
    if (got == -1) {
      UTL_MSG_CLEAR(1);
      continue;
    }
    g_last = p;
    bool one_molecule = true;
    for (std::int16_t i = 1; i < p.n; ++i)
      if (!(p.mols[i] == p.mols[i - 1])) one_molecule = false;
    if (!one_molecule) {
      unmark(p, p.n);
      text_on(2, "** ERROR ** MORE THAN ONE MOLECULE INVOLVED");
      UTL_MSG_PAUSE();
      UTL_MSG_CLEAR(0);
      continue;
    }
    if (const char* fault = coordinate_fault(p)) {
      unmark(p, p.n);
      text_on(3, fault);
      UTL_MSG_PAUSE();
      continue;
    }
    orient_angle(p);
    if (PC_ALTER(p) == 0) {
      unmark(p, p.n);
      continue;
    }
    *changed = 1;
    update_display(p.mols[0]);
  }
  unmark(g_last, g_last.n);
  if (*changed == 1 && g_last.mols[0]) return g_last.mols[0]->id;
  return 1;
}

}  // namespace

std::int16_t build_alter() {
  if (main_mol == 0) return 1;
  const std::int16_t alter_menu = HOST_MENU_LOAD("BLDALTER.MEN");
  if (alter_menu == 0) {
    UTL_ERROR_ADD_TRACE("BLD_ALTER");
    return 0;
  }
  HOST_MENU_SHOW(alter_menu);
  std::int16_t changed = 0;
  const std::int16_t mol = alter_menu_loop(&changed);
  // The fragment in the small window stays the fragment: the main molecule is only
  // ever one of the main window's.
  if (mol != 0 && changed && mol != frag_mol) {
    if (FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol)) {
      main_mol = hdr->id;
      main_seg = hdr->seg;
    } else {
      UTL_ERROR_CLEAR();
    }
  }
  HOST_MENU_RELEASE(alter_menu, 1);
  // Releasing the shown menu leaves the host showing none: the BUILD menu comes back.
  HOST_MENU_SHOW(menu);
  UTL_MSG_CLEAR(0);
  return 1;
}

}  // namespace molkit
