// The fragment in the small window: loaded from a group or fragment file, or made
// from an atom type with a full set of unfilled valences; one of its unfilled
// valences is the selected one (type "*"), the one the next attachment uses.
#include <cstdio>
#include <cstring>

#include "lib/display.h"
#include "lib/geomtable.h"
#include "lib/host_requests.h"
#include "lib/molreader.h"
#include "lib/paths.h"
#include "lib/runtime.h"
#include "lib/types.h"
#include "molkit/molkit.h"

namespace molkit {

namespace {

// Entry n of a name list, copied out of host memory.
void list_entry(FarPtr<char> list, std::int16_t n, char out[kNameEntryBytes]) {
  out[0] = '\0';
  const std::uint8_t* p =
      list.at(static_cast<std::int64_t>(n) * kNameEntryBytes).bytes(kNameEntryBytes);
  if (!p) return;
  std::memcpy(out, p, kNameEntryBytes);
  out[kNameEntryBytes - 1] = '\0';
}

void forget_selected_valence() {
  frag_valence = frag_anchor = 0;
  frag_valence_bond = {};
}

// Shows the fragment in the small window and makes it the current molecule.
void show_fragment() {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(frag_mol);
  if (!hdr) return;
  PC_MOL_BLD_DSP(frag_mol, 1);
  frag_seg = hdr->seg;
  HOST_SEG_SHOW(2, frag_seg);
  hdr->dsp_mode = 2;
  HOST_FRAGMENT_SHOWN();
  comm->cur_mol = frag_mol;
  HOST_REDRAW();
}

// The label of a display point takes a new first character and colour.
void relabel(FarAddr display, std::int16_t atom, char first, std::uint8_t color) {
  LABEL_REC* label = HOST_LABEL(display, atom - 1).as<LABEL_REC>().get();
  if (!label) return;
  if (char* text = reinterpret_cast<char*>(label->text.bytes(1))) *text = first;
  label->color = color;
}

void recolor_half(FarAddr display, std::int32_t entry, std::uint8_t color) {
  VEC_ENTRY* e = HOST_VECTOR(display, entry).as<VEC_ENTRY>().get();
  if (!e) return;
  e->code = static_cast<std::uint8_t>((e->code & ~0x3C) | ((color & 0x0F) << 2));
}

}  // namespace

void fragment_discard() {
  if (frag_seg != 0) HOST_SEG_REMOVE(frag_seg);
  frag_seg = 0;
  if (frag_mol != 0) {
    // A fragment that CONNECT or DISCONNECT made the main molecule goes as the main one.
    if (main_mol == frag_mol) main_mol = main_seg = 0;
    PC_MOL_DELETE(frag_mol);
  }
  frag_mol = 0;
  forget_selected_valence();
}

void pick_group(std::int16_t n) {
  if (n < 0 || n >= comm->n_groups) return;
  char name[kNameEntryBytes];
  list_entry(comm->group_names, n, name);
  load_fragment(name);
}

std::int16_t pick_fragment(std::int16_t n) {
  if (n < 0 || n >= comm->n_fragments) return 1;
  static char start[kDosPathMax], path[kDosPathMax];
  UTL_GET_PATH(start, sizeof start);
  if (!fragment_path(path, sizeof path)) return 0;
  if (path[0] != '\0') UTL_SET_PATH(path);
  char name[kNameEntryBytes];
  list_entry(comm->fragment_names, n, name);
  load_fragment(name);
  UTL_SET_PATH(start);
  return 1;
}

std::int16_t load_fragment(const char* name) {
  std::int16_t fresh = PC_EFILE_READ_MOL(name);
  // A file of no atoms gives nothing to show or attach: it counts as unreadable.
  if (fresh != 0 && PC_MOL_FIND_HDR(fresh)->natoms <= 0) {
    PC_MOL_DELETE(fresh);
    fresh = 0;
  }
  if (fresh == 0) {
    char text[40];
    std::snprintf(text, sizeof text, "CANNOT FIND FILE: %s", name);
    HOST_TEXT(MSG_X, MSG_Y[2], text);
    UTL_MSG_PAUSE();
    UTL_MSG_CLEAR(2);
    // The notice is the report; the reader's error must not end the module later.
    UTL_ERROR_CLEAR();
    return 0;
  }
  fragment_discard();
  frag_mol = fresh;
  const std::int16_t nbonds = PC_MOL_FIND_HDR(frag_mol)->nbonds;
  for (int k = 1; k <= nbonds; ++k) {  // int: a count of 32767 must not wrap
    FarPtr<BOND_REC> b = PC_FIND_BOND(frag_mol, static_cast<std::int16_t>(k));
    if (!b) break;
    const BOND_REC bond = *b.get();
    FarPtr<ATOM_REC> v = PC_FIND_ATOM(frag_mol, bond.atom2);
    if (!v || v->atype != valence_type) continue;
    v->atype = selected_type;
    v->color = selected_color;
    frag_valence = bond.atom2;
    frag_anchor = bond.atom1;
    frag_valence_bond = b;
    break;
  }
  UTL_ERROR_CLEAR();
  show_fragment();
  return 1;
}

void name_molecule(std::int16_t mol, const char* text, std::size_t len) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr || len >= 80) return;
  FarPtr<char> block = HOST_ALLOC(static_cast<std::int16_t>(len + 1)).as<char>();
  std::uint8_t* bytes = block ? block.bytes(static_cast<std::uint32_t>(len + 1)) : nullptr;
  if (!bytes) return;  // a molecule without a name is still a molecule
  std::memcpy(bytes, text, len);
  bytes[len] = '\0';
  if (FarPtr<char> old = hdr->name) HOST_FREE(old.as<void>());
  hdr->name = block;
}

void atype_fragment(std::int16_t type) {
  if (type == valence_type || type == selected_type) return;
  FarPtr<ATYPE_REC> t = find_atype(type);
  if (!t) {
    UTL_ERROR_CLEAR();
    return;
  }
  std::int16_t g = t->gtype;
  if (g <= 1) g = 1;
  FarPtr<GEOM_DESC> desc = PC_GTAB_FIND_DESCRIPTOR(g);
  const std::int16_t nv = desc ? desc->nval : 0;
  fragment_discard();
  frag_mol = PC_MOL_CREATE();
  if (frag_mol == 0) {
    UTL_ERROR_REPORT();
    return;
  }
  // A molecule begun from the atom type is named after it.
  name_molecule(frag_mol, t->name, strnlen(t->name, sizeof t->name));
  const VEC3 origin{0.0f, 0.0f, 0.0f};
  PC_APPEND_ATOM(frag_mol, type, &origin);
  for (std::int16_t k = 0; k < nv; ++k) {
    const GEOM_VALENCE v = *desc->valences.at(k).get();
    PC_APPEND_ATOM(frag_mol, k == 0 ? selected_type : valence_type, &v.vdir);
  }
  for (std::int16_t k = 0; k < nv; ++k) {
    const GEOM_VALENCE v = *desc->valences.at(k).get();
    PC_APPEND_BOND(frag_mol, v.vbtype, 1, static_cast<std::int16_t>(k + 2));
  }
  // A type without valences (a bare ion, the dummy) is a fragment with none selected.
  if (nv > 0) {
    frag_anchor = 1;
    frag_valence = 2;
    frag_valence_bond = PC_FIND_BOND(frag_mol, 1);
  }
  UTL_ERROR_CLEAR();
  show_fragment();
}

std::int16_t select_valence(std::int16_t seg, std::int16_t atom) {
  // Only a pick on the fragment's own display selects one of its valences.
  if (atom == 0 || frag_mol == 0 || seg != frag_seg) return 0;
  FarPtr<ATOM_REC> rec = PC_FIND_ATOM(frag_mol, atom);
  if (!rec || rec->atype != valence_type) {
    UTL_ERROR_CLEAR();
    return 0;
  }
  // The bond that holds the valence: the last one that has it.
  FarPtr<BOND_REC> bond;
  const std::int16_t nbonds = PC_MOL_FIND_HDR(frag_mol)->nbonds;
  for (int k = 1; k <= nbonds; ++k) {  // int: a count of 32767 must not wrap
    FarPtr<BOND_REC> b = PC_FIND_BOND(frag_mol, static_cast<std::int16_t>(k));
    if (b && (b->atom1 == atom || b->atom2 == atom)) bond = b;
  }
  if (!bond) return 0;

  FarAddr display = HOST_SEG_DRAW(seg);
  rec->atype = selected_type;
  relabel(display, atom, '*', selected_color);
  const std::int16_t old = frag_valence;
  if (FarPtr<ATOM_REC> o = old ? PC_FIND_ATOM(frag_mol, old) : FarPtr<ATOM_REC>()) {
    o->atype = valence_type;
    relabel(display, old, '~', valence_color);
  }
  for (int k = 1; k <= nbonds; ++k) {
    FarPtr<BOND_REC> b = PC_FIND_BOND(frag_mol, static_cast<std::int16_t>(k));
    if (!b) break;
    const BOND_REC r = *b.get();
    const std::int32_t half = 2 * (k - 1);
    if (r.atom1 == atom) recolor_half(display, half, selected_color);
    if (r.atom2 == atom) recolor_half(display, half + 1, selected_color);
    if (old && r.atom1 == old) recolor_half(display, half, valence_color);
    if (old && r.atom2 == old) recolor_half(display, half + 1, valence_color);
  }
  HOST_REDRAW();
  const BOND_REC held = *bond.get();
  frag_valence = atom;
  frag_valence_bond = bond;
  // The atom that carries it is the bond's other end (its first atom in a fragment).
  frag_anchor = held.atom1 == atom ? held.atom2 : held.atom1;
  UTL_ERROR_CLEAR();
  return 1;
}

}  // namespace molkit
