// Attaching the fragment: a pick on an unfilled valence of a shown molecule places
// the fragment so that its selected valence's bond lies on the picked valence's bond,
// at the standard length of the bond table; the fragment's anchor atom replaces the
// picked valence, the rest of the fragment is appended, and the display is extended
// in place. Without a main molecule a pick in the main window makes a copy of the
// fragment the main molecule.
#include <cstdio>
#include <cstring>

#include "lib/display.h"
#include "lib/geometry.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "lib/types.h"
#include "molkit/molkit.h"

namespace molkit {

namespace {

// Where the last attach_transform puts the fragment: p -> R (p - a) + t.
MAT3 g_turn;
VEC3 g_shift;
VEC3 g_frag_anchor;

constexpr float kDefaultLength = 1.5f;
// The single bond between aromatic carbons of two rings, as in biphenyls: Allen et al.,
// J. Chem. Soc. Perkin Trans. 2 1987, S1 (Car-Car 1.487). The table's CAR-CAR entry is
// the bond inside a ring.
constexpr float kBiarylLength = 1.487f;

// The bond type of the valence the fragment goes onto, for attach_transform.
std::int16_t g_valence_btype = 0;

VEC3 position(FarPtr<ATOM_REC> a) {
  return VEC3{a->x, a->y, a->z};
}

// The bond style of a display half: the type's two low bits, 0 drawn as 1.
std::uint8_t style_of(std::int16_t btype) {
  const int s = btype & 3;
  return static_cast<std::uint8_t>(s == 0 ? 1 : s);
}

struct TypeLook {
  std::uint8_t color = 0;
  char name[sizeof(ATYPE_REC::name) + 1] = {};
};

TypeLook look_of(std::int16_t type) {
  TypeLook l;
  if (FarPtr<ATYPE_REC> t = find_atype(type)) {
    l.color = static_cast<std::uint8_t>(t->color & 0x0F);
    std::memcpy(l.name, t->name, sizeof(ATYPE_REC::name));
  }
  return l;
}

std::uint8_t half_code(std::uint8_t style, std::uint8_t color, std::uint8_t half) {
  return static_cast<std::uint8_t>(color * 4 + style + half);
}

std::int16_t refuse_on_line1(const char* text) {
  HOST_TEXT(MSG_X, MSG_Y[1], text);
  UTL_MSG_PAUSE();
  UTL_MSG_CLEAR(1);
  return 0;
}

// The main display of nA atoms and nB bonds grows by what the attachment added.
void extend_display(std::int16_t P, std::int16_t Q, std::int16_t nA, std::int16_t nB,
                    std::int16_t fA, std::int16_t fB, std::int16_t valence_btype) {
  FarAddr display = HOST_SEG_DRAW(main_seg);
  FarPtr<ATOM_REC> p_rec = PC_FIND_ATOM(main_mol, P), q_rec = PC_FIND_ATOM(main_mol, Q);
  if (!display || !p_rec || !q_rec) return;
  const TypeLook tq = look_of(q_rec->atype), tf = look_of(p_rec->atype);

  if (DSP_REC* pt = HOST_POINT(display, P - 1).as<DSP_REC>().get()) {
    pt->dsp_x = dsp_coord(p_rec->x);
    pt->dsp_y = dsp_coord(p_rec->y);
    pt->dsp_z = dsp_coord(p_rec->z);
  }

  const std::int16_t n = bond_number(main_mol, Q, P);
  FarPtr<BOND_REC> bond = n ? PC_FIND_BOND(main_mol, n) : FarPtr<BOND_REC>();
  FarPtr<VEC_ENTRY> first =
      n ? HOST_VECTOR(display, 2 * (n - 1)).as<VEC_ENTRY>() : FarPtr<VEC_ENTRY>();
  if (bond && first && first.get()) {
    const std::uint8_t s = style_of(valence_btype);
    // Each half takes the colour of the atom it is drawn from.
    const bool q_first = bond->atom1 == Q;
    first->code = half_code(s, q_first ? tq.color : tf.color, kVecFirstHalf);
    if (VEC_ENTRY* second = first.field<VEC_ENTRY>(sizeof(VEC_ENTRY)).get())
      second->code = half_code(s, q_first ? tf.color : tq.color, kVecSecondHalf);
  }

  if (LABEL_REC* label = HOST_LABEL(display, P - 1).as<LABEL_REC>().get()) {
    const auto bytes = static_cast<std::int16_t>(std::strlen(tf.name) + 1);
    FarPtr<char> copy = HOST_ALLOC(bytes).as<char>();
    if (std::uint8_t* to = copy.bytes(static_cast<std::uint32_t>(bytes))) {
      std::memcpy(to, tf.name, static_cast<std::size_t>(bytes));
      if (label->text) HOST_FREE(label->text.as<void>());
      label->text = copy;
      label->color = tf.color;
    }
  }

  // int counters: the counts reach 32767.
  for (int k = 1; k <= fA - 2; ++k) {
    const auto id = static_cast<std::int16_t>(nA + k);
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(main_mol, id);
    if (!a) break;
    const TypeLook t = look_of(a->atype);
    HOST_ADD_POINT(display, dsp_coord(a->x), dsp_coord(a->y), dsp_coord(a->z));
    HOST_ADD_LABEL(display, t.color, id - 1, t.name);
  }
  for (int k = 1; k <= fB - 1; ++k) {
    FarPtr<BOND_REC> b = PC_FIND_BOND(main_mol, static_cast<std::int16_t>(nB + k));
    if (!b) break;
    const BOND_REC r = *b.get();
    FarPtr<ATOM_REC> a1 = PC_FIND_ATOM(main_mol, r.atom1), a2 = PC_FIND_ATOM(main_mol, r.atom2);
    if (!a1 || !a2) break;
    const std::uint8_t s = style_of(r.btype);
    HOST_ADD_VECTOR(display, half_code(s, look_of(a1->atype).color, kVecFirstHalf), r.atom1 - 1);
    HOST_ADD_VECTOR(display, half_code(s, look_of(a2->atype).color, kVecSecondHalf), r.atom2 - 1);
  }
}

}  // namespace

std::int16_t attach_transform(const VEC3* main_anchor, const VEC3* main_valence,
                              const VEC3* frag_anchor_at, const VEC3* frag_valence_at,
                              std::int16_t main_anchor_type, std::int16_t frag_anchor_type) {
  g_turn = MAT3{};
  g_shift = VEC3{0.0f, 0.0f, 0.0f};
  MAT3 A, B;
  if (!UTL_GEOM_ALIGNX(main_anchor, main_valence, &A) ||
      !UTL_GEOM_ALIGNX(frag_valence_at, frag_anchor_at, &B)) {
    // No frame, no placement: an all-zero turn would put every atom on one point.
    UTL_ERROR_REPORT();
    return 0;
  }
  MAT3 At;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) At.m[i][j] = A.m[j][i];
  UTL_GEOM_MATMUL(&At, &B, &g_turn);
  VEC3 u;
  UTL_GEOM_VUNIT(main_anchor, main_valence, &u);
  float d = 0.0f;
  std::int16_t btype = 0;
  find_bond_params(main_anchor_type, frag_anchor_type, &d, &btype);
  if (d < 0.0f) d = kDefaultLength;
  // Two ring atoms joined by a single valence bond belong to different rings.
  const std::int16_t car = PC_ATYPE_ID("CAR");
  if (btype == BT_AROMATIC && g_valence_btype == BT_SINGLE && main_anchor_type == car &&
      frag_anchor_type == car)
    d = kBiarylLength;
  g_shift = VEC3{main_anchor->x + d * u.x, main_anchor->y + d * u.y, main_anchor->z + d * u.z};
  g_frag_anchor = *frag_anchor_at;
  return 1;
}

void place_point(VEC3* p) {
  static const VEC3 origin{0.0f, 0.0f, 0.0f};
  p->x -= g_frag_anchor.x;
  p->y -= g_frag_anchor.y;
  p->z -= g_frag_anchor.z;
  UTL_GEOM_XFORM(&origin, &g_turn, p);
  p->x += g_shift.x;
  p->y += g_shift.y;
  p->z += g_shift.z;
}

std::int16_t append_fragment(std::int16_t main_atom) {
  FarPtr<MOL_HDR> hm = PC_MOL_FIND_HDR(main_mol), hf = PC_MOL_FIND_HDR(frag_mol);
  if (!hm || !hf) {
    char text[40];
    std::snprintf(text, sizeof text, "CANT FIND MOLECULE ID=%d", hm ? frag_mol : main_mol);
    HOST_TEXT(0, 2, text);
    UTL_ERROR_CLEAR();
    return 0;
  }
  const std::int16_t N = hm->natoms, fatoms = hf->natoms, fbonds = hf->nbonds;
  for (int i = 1; i <= fatoms; ++i) {  // int: a count of 32767 must not wrap
    if (i == frag_valence || i == frag_anchor) continue;
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(frag_mol, static_cast<std::int16_t>(i));
    if (!a) return 0;
    VEC3 p = position(a);
    place_point(&p);
    if (!PC_APPEND_ATOM(main_mol, a->atype, &p)) return 0;
  }
  auto map = [&](std::int16_t e) {
    if (e == frag_anchor) return main_atom;
    return static_cast<std::int16_t>(N + e - (frag_valence < e ? 1 : 0) -
                                     (frag_anchor < e ? 1 : 0));
  };
  for (int k = 1; k <= fbonds; ++k) {
    FarPtr<BOND_REC> b = PC_FIND_BOND(frag_mol, static_cast<std::int16_t>(k));
    if (!b) return 0;
    const BOND_REC r = *b.get();
    const bool valence_bond = (r.atom1 == frag_anchor && r.atom2 == frag_valence) ||
                              (r.atom1 == frag_valence && r.atom2 == frag_anchor);
    if (valence_bond) continue;
    if (!PC_APPEND_BOND(main_mol, r.btype, map(r.atom1), map(r.atom2))) return 0;
  }
  return 1;
}

// Takes the main molecule back to natoms atoms and nbonds bonds, the last records
// first (so that no bond is renumbered), and puts the picked valence back.
void undo_append(std::int16_t natoms, std::int16_t nbonds, const ATOM_REC& valence) {
  FarPtr<MOL_HDR> hm = PC_MOL_FIND_HDR(main_mol);
  if (!hm) return;
  while (hm->nbonds > nbonds)
    if (!PC_DELETE_BOND_REC(hm, PC_FIND_BOND(main_mol, hm->nbonds))) break;
  while (hm->natoms > natoms)
    if (!PC_DELETE_ATOM_REC(hm, PC_FIND_ATOM(main_mol, hm->natoms))) break;
  *main_valence_rec.get() = valence;
}

std::int16_t fragment_copy() {
  FarPtr<MOL_HDR> hf = PC_MOL_FIND_HDR(frag_mol);
  if (!hf) return 0;
  const std::int16_t fatoms = hf->natoms, fbonds = hf->nbonds;
  const std::int16_t copy = PC_MOL_CREATE();
  if (copy == 0) return 0;
  // A copy cut short is no copy: it goes again, the failure's error kept.
  auto give_up = [copy] {
    UTL_ERROR_PUSH();
    PC_MOL_DELETE(copy);
    UTL_ERROR_POP();
    return std::int16_t{0};
  };
  for (int i = 1; i <= fatoms; ++i) {  // int: a count of 32767 must not wrap
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(frag_mol, static_cast<std::int16_t>(i));
    if (!a) return give_up();
    const VEC3 p = position(a);
    const std::int16_t type = a->atype == selected_type ? valence_type : a->atype;
    if (!PC_APPEND_ATOM(copy, type, &p)) return give_up();
  }
  for (int k = 1; k <= fbonds; ++k) {
    FarPtr<BOND_REC> b = PC_FIND_BOND(frag_mol, static_cast<std::int16_t>(k));
    if (!b) return give_up();
    const BOND_REC r = *b.get();
    if (!PC_APPEND_BOND(copy, r.btype, r.atom1, r.atom2)) return give_up();
  }
  // The new molecule is named after its first fragment or group.
  if (hf->name)
    if (const char* name = reinterpret_cast<const char*>(hf->name.bytes(1)))
      name_molecule(copy, name, strnlen(name, 79));
  return copy;
}

std::int16_t attach_fragment(std::int16_t seg, std::int32_t index) {
  if (frag_mol == 0) return 0;
  if (main_mol == 0) {
    HOST_MAIN_EDIT();
    const std::int16_t copy = fragment_copy();
    if (copy == 0) {
      UTL_ERROR_REPORT();
      return 0;
    }
    main_mol = copy;
    main_seg = PC_MOL_BLD_DSP(copy, 1);
    HOST_SEG_SHOW(1, main_seg);
    PC_MOL_FIND_HDR(copy)->dsp_mode = 1;
    HOST_REDRAW();
    return 1;
  }
  HOST_MAIN_EDIT();
  if (index == -1 || seg == 0) return 1;
  // A fragment without a selected valence has nothing to attach with.
  if (frag_valence == 0 || frag_anchor == 0) return 0;

  FarPtr<MOL_HDR> hdr = get_mol_from_seg(seg);
  if (!hdr) {
    UTL_ERROR_CLEAR();
    return 0;
  }
  main_mol = hdr->id;
  main_seg = seg;
  const auto P = static_cast<std::int16_t>(index + 1);
  main_valence_rec = PC_FIND_ATOM(main_mol, P);
  if (!main_valence_rec) {
    UTL_ERROR_CLEAR();
    return 0;
  }
  if (main_valence_rec->atype != valence_type)
    return refuse_on_line1("Sorry, this valence is already filled");
  main_valence_bond = atom_first_bond(main_mol, P);
  if (!main_valence_bond) return 1;
  // The fragment's valence bond, found again: the record may have moved since it was
  // selected.
  const std::int16_t fnum = bond_number(frag_mol, frag_anchor, frag_valence);
  frag_valence_bond = fnum ? PC_FIND_BOND(frag_mol, fnum) : FarPtr<BOND_REC>();
  if (!frag_valence_bond) {
    UTL_ERROR_CLEAR();
    return 0;
  }
  const BOND_REC mvb = *main_valence_bond.get();
  if (frag_valence_bond->btype != mvb.btype &&
      (mvb.btype == BT_SINGLE || mvb.btype == BT_DOUBLE || mvb.btype == BT_TRIPLE))
    return refuse_on_line1("The bond types are not the same");

  twist_reset();
  const std::int16_t Q = mvb.atom1 == P ? mvb.atom2 : mvb.atom1;
  main_anchor_rec = PC_FIND_ATOM(main_mol, Q);
  frag_anchor_rec = PC_FIND_ATOM(frag_mol, frag_anchor);
  frag_valence_rec = PC_FIND_ATOM(frag_mol, frag_valence);
  FarPtr<MOL_HDR> hf = PC_MOL_FIND_HDR(frag_mol);
  if (!main_anchor_rec || !frag_anchor_rec || !frag_valence_rec || !hf) {
    UTL_ERROR_CLEAR();
    return 0;
  }
  const std::int16_t nA = hdr->natoms, nB = hdr->nbonds, fA = hf->natoms, fB = hf->nbonds;
  const VEC3 q = position(main_anchor_rec), v = position(main_valence_rec);
  const VEC3 fa = position(frag_anchor_rec), fv = position(frag_valence_rec);
  g_valence_btype = mvb.btype;
  if (!attach_transform(&q, &v, &fa, &fv, main_anchor_rec->atype, frag_anchor_rec->atype)) return 0;

  VEC3 p = fa;
  place_point(&p);
  const ATOM_REC valence_before = *main_valence_rec.get();
  main_valence_rec->atype = frag_anchor_rec->atype;
  main_valence_rec->color = frag_anchor_rec->color;
  main_valence_rec->x = p.x;
  main_valence_rec->y = p.y;
  main_valence_rec->z = p.z;
  if (!append_fragment(P)) {
    // Host memory ran out part way: the molecule is put back as it was.
    UTL_ERROR_REPORT();
    undo_append(nA, nB, valence_before);
    return 0;
  }
  extend_display(P, Q, nA, nB, fA, fB, mvb.btype);
  HOST_REDRAW();
  if (fA > 2) twist_setup(main_mol, Q, P);
  return 1;
}

}  // namespace molkit
