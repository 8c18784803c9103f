// The BUILD_STATE record and the module copies of its fields.
#include "molkit/build_state.h"

namespace molkit {

void build_load_state(const BUILD_STATE& rec) {
  frag_mol = rec.frag_mol;
  main_mol = rec.main_mol;
  frag_seg = rec.frag_seg;
  main_seg = rec.main_seg;
  frag_valence = rec.frag_valence;
  frag_anchor = rec.frag_anchor;
  menu = rec.menu;
  first_group_item = rec.first_group_item;
  first_fragment_item = rec.first_fragment_item;
  first_atype_item = rec.first_atype_item;
  main_valence_bond = rec.main_valence_bond;
  frag_valence_bond = rec.frag_valence_bond;
  main_anchor_rec = rec.main_anchor_rec;
  main_valence_rec = rec.main_valence_rec;
  frag_anchor_rec = rec.frag_anchor_rec;
  frag_valence_rec = rec.frag_valence_rec;
}

void build_save_state() {
  BUILD_STATE* rec = state_record().get();
  if (!rec) return;
  rec->frag_mol = frag_mol;
  rec->main_mol = main_mol;
  rec->frag_seg = frag_seg;
  rec->main_seg = main_seg;
  rec->frag_valence = frag_valence;
  rec->frag_anchor = frag_anchor;
  rec->menu = menu;
  rec->first_group_item = first_group_item;
  rec->first_fragment_item = first_fragment_item;
  rec->first_atype_item = first_atype_item;
  rec->main_valence_bond = main_valence_bond;
  rec->frag_valence_bond = frag_valence_bond;
  rec->main_anchor_rec = main_anchor_rec;
  rec->main_valence_rec = main_valence_rec;
  rec->frag_anchor_rec = frag_anchor_rec;
  rec->frag_valence_rec = frag_valence_rec;
}

void build_clear_state() {
  build_load_state(BUILD_STATE{});
}

}  // namespace molkit
