// edit: element, formal charge and bond order changed in place on a molecule the user
// picks. After each change the atom types and bond types of the molecule are set again
// from its connectivity (the import's typing rules) and, unless the user turned it
// off, the hydrogens of the changed atoms are made to fit the new valence, placed on
// the free valences of their atoms' geometry templates. A change the valence rules
// forbid is refused with the reason and nothing changes. Exit status 0 always.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "host/core/files/atom_typing.h"
#include "lib/display.h"
#include "lib/host_requests.h"
#include "lib/mass_numbers.h"
#include "lib/molstore.h"
#include "lib/picking.h"
#include "lib/runtime.h"
#include "lib/types.h"
#include "lib/valence.h"

namespace {

// The element menu: the common elements of organic chemistry first (their item numbers
// are the scripts'), then every other element the atom type table can type, in
// periodic order.
struct Element {
  const char* symbol;  // as the atom type table names it
  int z;
};
constexpr Element kCommonElements[] = {{"C", 6},  {"N", 7},   {"O", 8},   {"S", 16},  {"P", 15},
                                       {"F", 9},  {"CL", 17}, {"BR", 35}, {"I", 53},  {"H", 1},
                                       {"B", 5},  {"SI", 14}, {"SE", 34}, {"NA", 11}, {"K", 19},
                                       {"LI", 3}, {"MG", 12}, {"CA", 20}, {"ZN", 30}, {"FE", 26}};

// The element symbols by atomic number, upper case as the atom type table has them.
constexpr const char* kSymbols[] = {
    "",   "H",  "HE", "LI", "BE", "B",  "C",  "N",  "O",  "F",  "NE", "NA", "MG", "AL", "SI",
    "P",  "S",  "CL", "AR", "K",  "CA", "SC", "TI", "V",  "CR", "MN", "FE", "CO", "NI", "CU",
    "ZN", "GA", "GE", "AS", "SE", "BR", "KR", "RB", "SR", "Y",  "ZR", "NB", "MO", "TC", "RU",
    "RH", "PD", "AG", "CD", "IN", "SN", "SB", "TE", "I",  "XE", "CS", "BA", "LA", "CE", "PR",
    "ND", "PM", "SM", "EU", "GD", "TB", "DY", "HO", "ER", "TM", "YB", "LU", "HF", "TA", "W",
    "RE", "OS", "IR", "PT", "AU", "HG", "TL", "PB", "BI", "PO", "AT", "RN", "FR", "RA", "AC",
    "TH", "PA", "U",  "NP", "PU", "AM", "CM", "BK", "CF", "ES", "FM", "MD", "NO", "LR", "RF",
    "DB", "SG", "BH", "HS", "MT", "DS", "RG", "CN", "NH", "FL", "MC", "LV", "TS", "OG"};
constexpr int kLastZ = static_cast<int>(std::size(kSymbols)) - 1;

// The elements the table has a type of their own for: a type named by the element's
// symbol with its atomic number.
std::vector<bool> typed_elements(const COMM_AREA& comm) {
  std::vector<bool> typed(kLastZ + 1, false);
  for (int id = 1; id <= comm.n_atom_types; ++id) {
    FarPtr<ATYPE_REC> t = find_atype(static_cast<std::int16_t>(id));
    if (!t) break;
    const int z = t->atomic_no;
    if (z < 1 || z > kLastZ) continue;
    const std::string name(t->name, strnlen(t->name, sizeof t->name));
    if (name == kSymbols[z]) typed[static_cast<std::size_t>(z)] = true;
  }
  return typed;
}

std::vector<Element> element_menu(const COMM_AREA& comm) {
  const std::vector<bool> typed = typed_elements(comm);
  std::vector<Element> out;
  std::vector<bool> listed(kLastZ + 1, false);
  for (const Element& e : kCommonElements) {
    out.push_back(e);
    listed[static_cast<std::size_t>(e.z)] = true;
  }
  for (int z = 1; z <= kLastZ; ++z)
    if (typed[static_cast<std::size_t>(z)] && !listed[static_cast<std::size_t>(z)])
      out.push_back({kSymbols[z], z});
  return out;
}

constexpr std::int16_t kMarkColour = 14;
constexpr char kBondPickLine[] = "Pick a bond: click its line, or pick its two atoms";

int fail() {
  UTL_MSG_CLEAR(0);
  UTL_ERROR_REPORT();
  return 0;
}

struct Bond {
  int k;     // bond id
  int a, b;  // atom ids
  std::int16_t btype;
};

// The molecule as the typing rules and the valence check see it.
struct Graph {
  std::vector<int> z;              // by atom id - 1
  std::vector<std::string> types;  // type names
  std::vector<Bond> bonds;
  std::vector<std::int16_t> charges;
};

std::string type_name_of(std::int16_t atype) {
  FarPtr<ATYPE_REC> t = find_atype(atype);
  if (!t) return "";
  const ATYPE_REC* r = t.get();
  return std::string(r->name, strnlen(r->name, sizeof r->name));
}

Graph read_graph(std::int16_t mol) {
  Graph g;
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr) return g;
  const int n = hdr->natoms;
  for (int k = 1; k <= n; ++k) {
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(mol, static_cast<std::int16_t>(k));
    FarPtr<ATYPE_REC> t = a ? find_atype(a->atype) : FarPtr<ATYPE_REC>();
    g.z.push_back(t ? t->atomic_no : 0);
    g.types.push_back(a ? type_name_of(a->atype) : "");
  }
  for (int k = 1; k <= hdr->nbonds; ++k)
    if (FarPtr<BOND_REC> b = PC_FIND_BOND(mol, static_cast<std::int16_t>(k)))
      g.bonds.push_back({k, b->atom1, b->atom2, b->btype});
  g.charges.assign(static_cast<std::size_t>(n), 0);
  if (n > 0 && PC_MOL_FORMAL_CHARGES(mol, g.charges.data(), n) < 0) UTL_ERROR_CLEAR();
  return g;
}

// The valence an element takes with this formal charge: main-group rules (N+ four
// bonds, O- one, C- three); -1 for an element the rules do not cover.
int standard_valence(int z, int charge) {
  int v = -1;
  switch (z) {
    case 1:
    case 9:
    case 17:
    case 35:
    case 53:
    case 3:
    case 11:
    case 19:
      v = 1;
      break;
    case 8:
    case 16:
    case 34:
    case 12:
    case 20:
    case 30:
      v = 2;
      break;
    case 7:
    case 15:
    case 5:
    case 26:
      v = 3;
      break;
    case 6:
    case 14:
      v = 4;
      break;
    default:
      return -1;
  }
  if (z == 3 || z == 11 || z == 19 || z == 12 || z == 20 || z == 30 || z == 26)
    return charge > 0 ? 0 : v;  // a metal ion bonds nothing
  const bool n_like =
      z == 7 || z == 15 || z == 8 || z == 16 || z == 34 || z == 9 || z == 17 || z == 35 || z == 53;
  return n_like ? v + charge : v - std::abs(charge);
}

// The bonds' valence on atom k (1-based) from atoms other than hydrogens: an aromatic
// bond counts one, and an atom with two or more aromatic bonds one more (its share of
// the ring's double bonds).
int heavy_valence(const Graph& g, int k) {
  int v = 0, aromatic = 0;
  for (const Bond& b : g.bonds) {
    if (b.a != k && b.b != k) continue;
    const int other = b.a == k ? b.b : b.a;
    if (g.z[static_cast<std::size_t>(other - 1)] == 1) continue;
    if (b.btype == BT_AROMATIC) {
      ++aromatic;
      ++v;
    } else {
      v += b.btype == BT_DOUBLE ? 2 : b.btype == BT_TRIPLE ? 3 : 1;
    }
  }
  return v + (aromatic >= 2 ? 1 : 0);
}

std::vector<int> hydrogens_on(const Graph& g, int k) {
  std::vector<int> out;
  for (const Bond& b : g.bonds) {
    const int other = b.a == k ? b.b : b.b == k ? b.a : 0;
    if (other && g.z[static_cast<std::size_t>(other - 1)] == 1) out.push_back(other);
  }
  return out;
}

const char* symbol_of(int z) {
  return z >= 1 && z <= kLastZ ? kSymbols[z] : "DU";
}

// Types every atom and bond again from the graph; the changed atoms carry `want_h`
// hydrogens still to come (as a file's implicit ones).
bool retype(std::int16_t mol, const Graph& g, const std::vector<int>& want_h) {
  std::vector<molwb::TypingAtom> atoms(g.z.size());
  std::vector<bool> aromatic(g.z.size(), false);
  for (const Bond& b : g.bonds)
    if (b.btype == BT_AROMATIC) aromatic[b.a - 1] = aromatic[b.b - 1] = true;
  for (std::size_t i = 0; i < atoms.size(); ++i)
    atoms[i] = {g.z[i], symbol_of(g.z[i]), g.charges[i], want_h[i], aromatic[i]};
  std::vector<molwb::TypingBond> bonds;
  for (const Bond& b : g.bonds)
    bonds.push_back({b.a - 1, b.b - 1,
                     b.btype == BT_DOUBLE   ? 2
                     : b.btype == BT_TRIPLE ? 3
                                            : 1,
                     b.btype == BT_AROMATIC});
  const molwb::Typing t = molwb::assign_types(atoms, bonds);
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    std::int16_t id = PC_ATYPE_ID(t.atom_types[i].c_str());
    if (id == 0) {
      UTL_ERROR_CLEAR();
      id = PC_ATYPE_ID(symbol_of(g.z[i]));
    }
    if (id == 0) return false;
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(mol, static_cast<std::int16_t>(i + 1));
    if (!a) return false;
    a->atype = id;
    if (FarPtr<ATYPE_REC> r = find_atype(id)) a->color = static_cast<std::uint8_t>(r->color & 0xFF);
  }
  for (std::size_t k = 0; k < g.bonds.size(); ++k)
    if (FarPtr<BOND_REC> b = PC_FIND_BOND(mol, static_cast<std::int16_t>(g.bonds[k].k)))
      b->btype = t.bond_types[k];
  return true;
}

// Deletes an atom with its bonds.
bool delete_atom(std::int16_t mol, int k) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr) return false;
  for (int j = hdr->nbonds; j >= 1; --j) {
    FarPtr<BOND_REC> b = PC_FIND_BOND(mol, static_cast<std::int16_t>(j));
    if (b && (b->atom1 == k || b->atom2 == k) && !PC_DELETE_BOND_REC(hdr, b)) return false;
  }
  return PC_DELETE_ATOM_REC(hdr, PC_FIND_ATOM(mol, static_cast<std::int16_t>(k))) == 1;
}

// Puts `count` hydrogens on the free valences of atom k's template at the table length.
bool add_hydrogens(std::int16_t mol, int k, int count) {
  if (count <= 0) return true;
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  FarPtr<ATOM_REC> a = PC_FIND_ATOM(mol, static_cast<std::int16_t>(k));
  if (!hdr || !a) return false;
  VEC3 dirs[kMaxTemplateValences];
  std::int16_t free_count = 0;
  if (!PC_GEOM_GET_FREE_VALENCES(hdr, static_cast<std::int16_t>(k), 0, &free_count, dirs) ||
      free_count < count) {
    UTL_ERROR_CLEAR();
    return false;
  }
  float length = 1.09f;
  std::int16_t btype = BT_SINGLE;
  find_bond_params(a->atype, g_atype_h, &length, &btype);
  if (!(length > 0.5f && length < 2.0f)) length = 1.09f;
  const VEC3 at{a->x, a->y, a->z};
  for (int i = 0; i < count; ++i) {
    const VEC3& d = dirs[i];
    const float n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (!(n > 0)) return false;
    const VEC3 p{at.x + d.x / n * length, at.y + d.y / n * length, at.z + d.z / n * length};
    const std::int16_t h = PC_APPEND_ATOM(mol, g_atype_h, &p);
    if (h == 0 || PC_APPEND_BOND(mol, BT_SINGLE, static_cast<std::int16_t>(k), h) == 0)
      return false;
  }
  return true;
}

// Carries out one edit on the changed atoms: the graph g holds the edit already (an
// element, a charge or a bond type), the molecule not yet. Refused (with the reason on
// the message line, nothing changed) where a changed atom's valence would not fit.
bool apply(std::int16_t mol, Graph g, const std::vector<int>& changed, bool fix_hydrogens,
           std::int16_t charge_atom, std::int16_t charge) {
  std::vector<int> want_h(g.z.size(), 0);
  for (int k : changed) {
    const auto i = static_cast<std::size_t>(k - 1);
    const int valence = standard_valence(g.z[i], g.charges[i]);
    const int heavy = heavy_valence(g, k);
    const int have_h = static_cast<int>(hydrogens_on(g, k).size());
    if (valence < 0) continue;  // rules unknown: leave its hydrogens
    const int h = fix_hydrogens ? valence - heavy : have_h;
    if (fix_hydrogens ? h < 0 : heavy + have_h > valence) {
      char why[120];
      std::snprintf(why, sizeof why, "Refused: %s%s with valence %d cannot take bonds of %d",
                    symbol_of(g.z[i]),
                    g.charges[i] > 0   ? "+"
                    : g.charges[i] < 0 ? "-"
                                       : "",
                    valence, heavy + (fix_hydrogens ? 0 : have_h));
      HOST_TEXT(MSG_X, MSG_Y[3], why);
      return false;
    }
    want_h[i] = fix_hydrogens ? h : 0;
  }
  // The records: elements (as their bare element type, retyped below) and bond types.
  for (std::size_t i = 0; i < g.z.size(); ++i) {
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(mol, static_cast<std::int16_t>(i + 1));
    FarPtr<ATYPE_REC> t = a ? find_atype(a->atype) : FarPtr<ATYPE_REC>();
    if (a && t && t->atomic_no != g.z[i]) {
      const std::int16_t id = PC_ATYPE_ID(symbol_of(g.z[i]));
      if (id == 0) return false;
      a->atype = id;
    }
  }
  for (const Bond& b : g.bonds)
    if (FarPtr<BOND_REC> r = PC_FIND_BOND(mol, static_cast<std::int16_t>(b.k))) r->btype = b.btype;
  // The changed atoms' hydrogens go (highest id first, so the others keep theirs) and
  // come back on the new template.
  std::vector<int> gone;
  if (fix_hydrogens)
    for (int k : changed) {
      const auto i = static_cast<std::size_t>(k - 1);
      if (standard_valence(g.z[i], g.charges[i]) < 0) continue;  // its hydrogens stay
      for (int h : hydrogens_on(g, k)) gone.push_back(h);
    }
  std::sort(gone.begin(), gone.end());
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  std::vector<int> kept_changed = changed;
  std::int16_t charged = charge_atom;
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
    if (!delete_atom(mol, *it)) return false;
    for (int& k : kept_changed)
      if (k > *it) --k;
    if (charged > *it) --charged;
  }
  Graph now = read_graph(mol);
  if (charged > 0) now.charges[static_cast<std::size_t>(charged - 1)] = charge;
  std::vector<int> want(now.z.size(), 0);
  for (std::size_t j = 0; j < changed.size(); ++j)
    want[static_cast<std::size_t>(kept_changed[j] - 1)] =
        want_h[static_cast<std::size_t>(changed[j] - 1)];
  if (!retype(mol, now, want)) return false;
  for (std::size_t j = 0; j < changed.size(); ++j)
    if (!add_hydrogens(mol, kept_changed[j], want[static_cast<std::size_t>(kept_changed[j] - 1)])) {
      HOST_TEXT(MSG_X, MSG_Y[3], "The atom's template has no room for its hydrogens");
      break;
    }
  if (charged > 0 && !HOST_SET_CHARGE(mol, charged, charge)) return false;
  // The hydrogens are typed too.
  Graph last = read_graph(mol);
  if (!retype(mol, last, std::vector<int>(last.z.size(), 0))) return false;
  return true;
}

// Adds the hydrogens every atom (with `polar_only` only N, O and S) lacks for its
// valence, on the free valences of its template; an atom that has them gets none.
// Then types the molecule again. The number added.
int add_all_hydrogens(std::int16_t mol, bool polar_only) {
  int added = 0;
  const Graph g = read_graph(mol);
  const int n = static_cast<int>(g.z.size());  // the atoms before any hydrogen was added
  for (int k = 1; k <= n; ++k) {
    const int z = g.z[static_cast<std::size_t>(k - 1)];
    if (z == 1 || (polar_only && z != 7 && z != 8 && z != 16)) continue;
    const Graph now = read_graph(mol);
    const int valence = standard_valence(z, now.charges[static_cast<std::size_t>(k - 1)]);
    if (valence < 0) continue;
    const int want =
        valence - heavy_valence(now, k) - static_cast<int>(hydrogens_on(now, k).size());
    if (want > 0 && add_hydrogens(mol, k, want)) added += want;
  }
  const Graph last = read_graph(mol);
  retype(mol, last, std::vector<int>(last.z.size(), 0));
  return added;
}

// Deletes every hydrogen of the molecule, highest id first. The number deleted.
int remove_all_hydrogens(std::int16_t mol) {
  int removed = 0;
  const Graph g = read_graph(mol);
  for (int k = static_cast<int>(g.z.size()); k >= 1; --k)
    if (g.z[static_cast<std::size_t>(k - 1)] == 1 && delete_atom(mol, k)) ++removed;
  const Graph last = read_graph(mol);
  std::vector<int> want(last.z.size(), 0);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const int v = standard_valence(last.z[i], last.charges[i]);
    want[i] = v < 0 ? 0 : std::max(0, v - heavy_valence(last, static_cast<int>(i + 1)));
  }
  retype(mol, last, want);
  return removed;
}

// Waits for a menu choice: the item, -1 when the user left.
std::int16_t menu_choice() {
  for (;;) {
    std::uint8_t area[4];
    std::int16_t word2 = 0, item = 0, window = 0, seg = 0, held = 0;
    std::int32_t point = 0;
    HOST_WAIT_EVENT(area, &word2, &item, &window, &seg, &point, &held, kPickMask);
    if (held == 0 && item != 0) return item;
  }
}

std::int16_t show_menu(const std::vector<std::string>& items) {
  const std::int16_t menu = HOST_MENU_CREATE(1, 11);
  if (menu == 0) return 0;
  for (const std::string& s : items) HOST_MENU_ADD(menu, 11, s.c_str(), 0, "");
  HOST_MENU_SHOW(menu);
  return menu;
}

// Picks an atom of the molecule: its id, 0 on cancel.
std::int16_t pick_atom(std::int16_t mol, std::int16_t n) {
  for (;;) {
    FarPtr<MOL_HDR> hdr;
    std::int16_t atom = 0, cancel = 0;
    if (!PC_ATOM_PICKED(n, &hdr, &atom, &cancel, kMarkColour)) return 0;
    if (cancel == -1) return 0;
    if (hdr && hdr->id == mol) return atom;
    HOST_TEXT(MSG_X, MSG_Y[3], "Wrong molecule picked");
  }
}

}  // namespace

int edit_main() {
  UTL_MSG_CLEAR(0);
  FarPtr<COMM_AREA> comm;
  if (!PC_GET_COMM_PTR(&comm)) return fail();
  if (comm->nmols == 0) {
    HOST_TEXT(MSG_X, MSG_Y[1], "There are no molecules to edit");
    return 0;
  }
  const std::int16_t mol = SET_CUR_MOL("Pick molecule to edit");
  if (mol < 1) return 0;
  g_atype_dummy = PC_ATYPE_ID("~");
  g_atype_h = PC_ATYPE_ID("H");
  if (g_atype_h == 0) return fail();
  bool fix_hydrogens = true;
  for (;;) {
    const std::int16_t menu =
        show_menu({"ELEMENT", "CHARGE", "BOND ORDER",
                   fix_hydrogens ? "HYDROGENS: ADJUSTED" : "HYDROGENS: LEFT AS THEY ARE",
                   "ADD HYDROGENS", "ADD POLAR HYDROGENS", "REMOVE HYDROGENS"});
    if (menu == 0) return fail();
    HOST_TEXT(MSG_X, MSG_Y[1], "Choose an edit");
    const std::int16_t item = menu_choice();
    HOST_MENU_RELEASE(menu, 0);
    UTL_MSG_CLEAR(0);
    if (item == -1) break;
    if (item == 4) {
      fix_hydrogens = !fix_hydrogens;
      continue;
    }
    if (item >= 5 && item <= 7) {
      char done[64];
      if (item == 7)
        std::snprintf(done, sizeof done, "%d hydrogens removed", remove_all_hydrogens(mol));
      else
        std::snprintf(done, sizeof done, "%d hydrogens added", add_all_hydrogens(mol, item == 6));
      HOST_TEXT(MSG_X, MSG_Y[2], done);
      PC_MOL_REDISPLAY(mol, 1);
      UTL_ERROR_CLEAR();
      continue;
    }
    Graph g = read_graph(mol);
    std::vector<int> changed;
    std::int16_t charge_atom = 0, charge = 0;
    if (item == 1 || item == 2) {
      const std::int16_t atom = pick_atom(mol, 0);
      if (atom == 0) continue;
      std::vector<std::string> names;
      const std::vector<Element> elements =
          item == 1 ? element_menu(*comm) : std::vector<Element>{};
      if (item == 1)
        for (const Element& e : elements) names.push_back(e.symbol);
      else
        names = {"+1", "-1", "0"};
      const std::int16_t m = show_menu(names);
      const std::int16_t choice = menu_choice();
      HOST_MENU_RELEASE(m, 0);
      if (choice < 1 || choice > static_cast<std::int16_t>(names.size())) continue;
      const auto i = static_cast<std::size_t>(atom - 1);
      if (item == 1) {
        g.z[i] = elements[static_cast<std::size_t>(choice - 1)].z;
      } else {
        charge = choice == 1 ? 1 : choice == 2 ? -1 : 0;
        g.charges[i] = charge;
        charge_atom = atom;
      }
      changed.push_back(atom);
    } else if (item == 3) {
      // The page takes a click on a bond's line, while this line is shown, for the
      // picks of its two atoms.
      HOST_TEXT(MSG_X, MSG_Y[2], kBondPickLine);
      const std::int16_t a1 = pick_atom(mol, 1);
      const std::int16_t a2 = a1 ? pick_atom(mol, 2) : 0;
      UTL_MSG_CLEAR(2);
      if (a2 == 0) continue;
      Bond* bond = nullptr;
      for (Bond& b : g.bonds)
        if ((b.a == a1 && b.b == a2) || (b.a == a2 && b.b == a1)) bond = &b;
      if (!bond) {
        HOST_TEXT(MSG_X, MSG_Y[3], "Refused: the atoms picked are not bonded");
        continue;
      }
      const std::int16_t m = show_menu({"NEXT ORDER", "SINGLE", "DOUBLE", "TRIPLE", "AROMATIC"});
      const std::int16_t choice = menu_choice();
      HOST_MENU_RELEASE(m, 0);
      if (choice < 1 || choice > 5) continue;
      // NEXT ORDER cycles single, double, triple; the others set the order named.
      const std::int16_t order[] = {0, 0, BT_SINGLE, BT_DOUBLE, BT_TRIPLE, BT_AROMATIC};
      const std::int16_t next = bond->btype == BT_SINGLE   ? std::int16_t{BT_DOUBLE}
                                : bond->btype == BT_DOUBLE ? std::int16_t{BT_TRIPLE}
                                                           : std::int16_t{BT_SINGLE};
      bond->btype = choice == 1 ? next : order[choice];
      changed = {a1, a2};
    } else {
      continue;
    }
    if (apply(mol, g, changed, fix_hydrogens, charge_atom, charge)) {
      HOST_UNMARK_SEG(PC_MOL_FIND_HDR(mol)->seg);
      PC_MOL_REDISPLAY(mol, 1);
    }
    UTL_ERROR_CLEAR();
  }
  UTL_MSG_CLEAR(0);
  return 0;
}
