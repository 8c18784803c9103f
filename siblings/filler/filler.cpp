// ADD_UNF: filling unfilled valences and the way back.
#include "siblings/filler/filler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/geometry.h"
#include "lib/geomtable.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "lib/types.h"
#include "lib/valence.h"

namespace filler {

namespace {

using siblings::Context;

// A fill of this many valences or more shows its progress, every so many.
constexpr int kProgressFrom = 2000;
constexpr int kProgressEvery = 500;

int template_valences(std::int16_t type) {
  FarPtr<ATYPE_REC> t = find_atype(type);
  if (!t) return 0;
  FarPtr<GEOM_DESC> d = PC_GTAB_FIND_DESCRIPTOR(t->gtype <= 1 ? 1 : t->gtype);
  return d ? d->nval : 0;
}

std::string type_name(std::int16_t type) {
  FarPtr<ATYPE_REC> t = find_atype(type);
  if (!t) return "?";
  return std::string(t->name, strnlen(t->name, sizeof t->name));
}

std::vector<std::int16_t> atoms_of_type(std::int16_t mol, std::int16_t type) {
  std::vector<std::int16_t> out;
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  const std::int16_t n = hdr ? hdr->natoms : 0;
  for (int k = 1; k <= n; ++k)  // int: a 16-bit counter never gets past 32767
    if (siblings::atom_type(mol, static_cast<std::int16_t>(k)) == type)
      out.push_back(static_cast<std::int16_t>(k));
  return out;
}

// Moves `atom` onto the line from its one neighbour, at that distance.
void place_on_bond(std::int16_t mol, std::int16_t anchor, std::int16_t atom, float length) {
  const VEC3 q = siblings::position(mol, anchor), p = siblings::position(mol, atom);
  VEC3 u;
  UTL_GEOM_VUNIT(&q, &p, &u);
  siblings::set_position(mol, atom,
                         VEC3{q.x + length * u.x, q.y + length * u.y, q.z + length * u.z});
}

void after_change(Context& ctx) {
  ctx.main_seg = siblings::redisplay(ctx.main_mol);
  siblings::save_main(ctx);
}

// The type's other valences as unfilled valences on `atom`, whose one bond goes to
// `anchor`: the free directions of its geometry template turned onto that bond (as
// PC_GEOM_FILLVALENCE finds them, without its search of every bond of the molecule,
// which made a fill of every valence grow with the square of the molecule), at the
// table's distance for an unfilled valence, where a one-atom fragment has them.
void bring_valences(const Context& ctx, std::int16_t atom, std::int16_t type, std::int16_t anchor) {
  const std::int16_t mol = ctx.main_mol;
  FarPtr<ATYPE_REC> t = find_atype(type);
  FarPtr<GEOM_DESC> d =
      t ? PC_GTAB_FIND_DESCRIPTOR(t->gtype <= 1 ? 1 : t->gtype) : FarPtr<GEOM_DESC>();
  if (!d || d->nval < 2 || d->nval > kMaxTemplateValences) {
    if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
    return;
  }
  const std::int16_t nval = d->nval;
  VEC3 T[kMaxTemplateValences];
  for (int r = 0; r < nval; ++r) {
    const GEOM_VALENCE* v = d->valences.at(r).get();
    if (!v) return;
    T[r] = v->vdir;
  }
  const VEC3 here = siblings::position(mol, atom), there = siblings::position(mol, anchor);
  VEC3 B[1];
  UTL_GEOM_VUNIT(&here, &there, &B[0]);
  MAT3 M;
  if (!PC_GEOM_MAP_TEMPLATE(1, B, nval, T, &M)) {
    if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
    return;
  }
  float length = -1.0f;
  std::int16_t btype = 0;
  find_bond_params(type, ctx.unfilled, &length, &btype);
  if (length <= 0.0f) find_bond_params(type, ctx.hydrogen, &length, &btype);
  if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
  if (length <= 0.0f) length = 1.0f;
  for (int i = 1; i < nval; ++i) {
    VEC3 u;
    UTL_GEOM_VNORM(&T[i], &u);
    const VEC3 p{here.x + length * u.x, here.y + length * u.y, here.z + length * u.z};
    const std::int16_t added = PC_APPEND_ATOM(mol, ctx.unfilled, &p);
    if (added == 0 || PC_APPEND_BOND(mol, BT_SINGLE, atom, added) == 0) break;
  }
  if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
}

// fill_valence with the atoms bonded to `atom` known.
bool fill_one(const Context& ctx, std::int16_t atom, std::int16_t type,
              const std::vector<std::int16_t>& bonded) {
  const std::int16_t mol = ctx.main_mol;
  if (siblings::atom_type(mol, atom) != ctx.unfilled) return false;
  if (bonded.size() != 1) return false;
  const std::int16_t anchor = bonded[0], anchor_type = siblings::atom_type(mol, anchor);
  if (anchor_type == ctx.unfilled || anchor_type == ctx.selected) return false;
  float length = -1.0f;
  std::int16_t btype = 0;
  find_bond_params(anchor_type, type, &length, &btype);
  if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
  if (length <= 0.0f) return false;
  if (!room_for(ctx, 1, type)) return false;
  FarPtr<ATOM_REC> rec = PC_FIND_ATOM(mol, atom);
  if (!rec) return false;
  rec->atype = type;
  rec->color = siblings::type_color(type);
  place_on_bond(mol, anchor, atom, length);
  if (template_valences(type) > 1) bring_valences(ctx, atom, type, anchor);
  return true;
}

}  // namespace

bool fill_valence(const Context& ctx, std::int16_t atom, std::int16_t type) {
  std::int16_t nb[10];
  const int n = siblings::neighbours(ctx.main_mol, atom, nb);
  return fill_one(ctx, atom, type, std::vector<std::int16_t>(nb, nb + n));
}

bool room_for(const Context& ctx, int fills, std::int16_t type) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(ctx.main_mol);
  if (!hdr) return false;
  // Each fill keeps its atom and bond and brings the type's other valences, each an
  // atom and a bond.
  const int more = fills * std::max(template_valences(type) - 1, 0);
  return hdr->natoms + more <= siblings::kMaxRecords && hdr->nbonds + more <= siblings::kMaxRecords;
}

int fill_all(const Context& ctx, std::int16_t type) {
  // The valences there are now: those a filled atom brings stay unfilled. Every one of
  // them must fit before the first is filled.
  const std::vector<std::int16_t> valences = atoms_of_type(ctx.main_mol, ctx.unfilled);
  if (!room_for(ctx, static_cast<int>(valences.size()), type)) return -1;
  const auto bonded = siblings::bonded_lists(ctx.main_mol);
  int n = 0;
  const int total = static_cast<int>(valences.size());
  char text[64];
  for (int k = 0; k < total; ++k) {
    // A long fill says how far it is (each text is a host round trip: not every atom).
    if (total >= kProgressFrom && k % kProgressEvery == 0) {
      std::snprintf(text, sizeof text, "FILLING %d OF %d UNFILLED VALENCES", k, total);
      siblings::show_line(2, text);
    }
    const std::int16_t atom = valences[static_cast<std::size_t>(k)];
    n += fill_one(ctx, atom, type, bonded[static_cast<std::size_t>(atom - 1)]) ? 1 : 0;
  }
  return n;
}

int hydrogens_to_valences(const Context& ctx) {
  const std::int16_t mol = ctx.main_mol;
  const auto bonded = siblings::bonded_lists(mol);
  int n = 0;
  for (std::int16_t atom : atoms_of_type(mol, ctx.hydrogen)) {
    const std::vector<std::int16_t>& nb = bonded[static_cast<std::size_t>(atom - 1)];
    if (nb.size() != 1) continue;
    float length = -1.0f;
    std::int16_t btype = 0;
    find_bond_params(siblings::atom_type(mol, nb[0]), ctx.unfilled, &length, &btype);
    if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
    if (length <= 0.0f) length = 1.0f;
    FarPtr<ATOM_REC> rec = PC_FIND_ATOM(mol, atom);
    rec->atype = ctx.unfilled;
    rec->color = siblings::type_color(ctx.unfilled);
    place_on_bond(mol, nb[0], atom, length);
    ++n;
  }
  return n;
}

int run() {
  Context ctx;
  if (int status = 0; !siblings::start_on_main(ctx, &status)) return status;
  g_atype_dummy = ctx.unfilled;
  g_atype_h = ctx.hydrogen;

  std::vector<std::int16_t> types;
  const std::int16_t menu = HOST_MENU_CREATE(4, 0);
  HOST_MENU_ADD(menu, 15, "ALL TO H", 0, "FILALLH.HLP");
  HOST_MENU_ADD(menu, 15, "ALL TO TYPE", 0, "FILALLT.HLP");
  HOST_MENU_ADD(menu, 15, "H TO UNF", 0, "FILHUNF.HLP");
  HOST_MENU_ADD(menu, 15, "DONE", 0, "FILDONE.HLP");
  for (int k = kDone + 1; k < kFirstTypeItem; ++k) HOST_MENU_ADD(menu, 15, nullptr, 0, nullptr);
  for (std::int16_t id = 1; id > 0 && id <= ctx.comm->n_atom_types; ++id) {
    const ATYPE_REC* t = ctx.comm->atom_types.at(id - 1).get();
    if (!t || t->atomic_no == 0 || template_valences(id) == 0) continue;
    const std::string name = type_name(id);
    HOST_MENU_ADD(menu, t->color, name.c_str(), 0, "FILTYPE.HLP");
    types.push_back(id);
  }
  HOST_MENU_SHOW(menu);

  std::int16_t type = ctx.hydrogen;
  char prompt[80];
  for (bool running = true; running;) {
    std::snprintf(prompt, sizeof prompt, "Pick an unfilled valence to fill with %s",
                  type_name(type).c_str());
    const siblings::Pick p = siblings::wait_atom(ctx.main_mol, prompt);
    if (p.kind == siblings::Pick::Cancel) break;
    if (p.kind == siblings::Pick::Atom) {
      if (fill_valence(ctx, p.atom, type))
        after_change(ctx);
      else if (siblings::atom_type(ctx.main_mol, p.atom) == ctx.unfilled && !room_for(ctx, 1, type))
        siblings::notice(siblings::kTooManyAtoms);
      else
        siblings::notice("Sorry, this is not an unfilled valence that type can fill");
      continue;
    }
    switch (p.item) {
      case kAllToH:
      case kAllToType: {
        const int n = fill_all(ctx, p.item == kAllToH ? ctx.hydrogen : type);
        if (n < 0) {
          siblings::notice(siblings::kTooManyAtoms);
          break;
        }
        if (n > 0) after_change(ctx);
        std::snprintf(prompt, sizeof prompt, "%d unfilled valences filled", n);
        siblings::show_line(2, prompt);
        break;
      }
      case kHToUnfilled: {
        const int n = hydrogens_to_valences(ctx);
        if (n > 0) after_change(ctx);
        std::snprintf(prompt, sizeof prompt, "%d hydrogens made unfilled valences", n);
        siblings::show_line(2, prompt);
        break;
      }
      case kDone:
        running = false;
        break;
      default:
        if (p.item >= kFirstTypeItem && p.item - kFirstTypeItem < static_cast<int>(types.size()))
          type = types[static_cast<std::size_t>(p.item - kFirstTypeItem)];
        break;
    }
  }
  HOST_MENU_RELEASE(menu, 0);
  UTL_MSG_CLEAR(0);
  return siblings::exit_status("FILLER");
}

}  // namespace filler
