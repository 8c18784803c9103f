// The build module's state: BUILD_STATE, the 44-byte record in host memory that
// carries the work across a hand-off to another program, and the module variables of
// one run. The commands work on the variables; only the save before a hand-off and
// the quit action write the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/molstore.h"

struct __attribute__((packed)) BUILD_STATE {
  std::int16_t frag_mol;      // fragment molecule in the small window; 0 = none
  std::int16_t main_mol;      // molecule being built in the main window; 0 = none
  std::int16_t frag_seg;      // display segment of the fragment; 0 = none
  std::int16_t main_seg;      // display segment of the main molecule
  std::int16_t frag_valence;  // atom id of the fragment's "*" atom
  std::int16_t frag_anchor;   // atom id of the fragment atom that carries it
  std::int16_t menu;          // handle of the BUILD menu; 0 = to be built
  std::int16_t first_group_item;
  std::int16_t first_fragment_item;
  std::int16_t first_atype_item;
  FarPtr<BOND_REC> main_valence_bond;  // set by the last attachment
  FarPtr<BOND_REC> frag_valence_bond;  // the fragment's selected valence bond
  FarPtr<ATOM_REC> main_anchor_rec;
  FarPtr<ATOM_REC> main_valence_rec;
  FarPtr<ATOM_REC> frag_anchor_rec;
  FarPtr<ATOM_REC> frag_valence_rec;
};
static_assert(sizeof(BUILD_STATE) == 44);
static_assert(offsetof(BUILD_STATE, frag_mol) == 0 && offsetof(BUILD_STATE, main_mol) == 2);
static_assert(offsetof(BUILD_STATE, frag_seg) == 4 && offsetof(BUILD_STATE, main_seg) == 6);
static_assert(offsetof(BUILD_STATE, frag_valence) == 8 && offsetof(BUILD_STATE, frag_anchor) == 10);
static_assert(offsetof(BUILD_STATE, menu) == 12 && offsetof(BUILD_STATE, first_group_item) == 14);
static_assert(offsetof(BUILD_STATE, first_fragment_item) == 16);
static_assert(offsetof(BUILD_STATE, first_atype_item) == 18);
static_assert(offsetof(BUILD_STATE, main_valence_bond) == 20);
static_assert(offsetof(BUILD_STATE, frag_valence_bond) == 24);
static_assert(offsetof(BUILD_STATE, main_anchor_rec) == 28);
static_assert(offsetof(BUILD_STATE, main_valence_rec) == 32);
static_assert(offsetof(BUILD_STATE, frag_anchor_rec) == 36);
static_assert(offsetof(BUILD_STATE, frag_valence_rec) == 40);

namespace molkit {

// The module copies of the BUILD_STATE fields, under the record's names.
inline std::int16_t frag_mol = 0;
inline std::int16_t main_mol = 0;
inline std::int16_t frag_seg = 0;
inline std::int16_t main_seg = 0;
inline std::int16_t frag_valence = 0;
inline std::int16_t frag_anchor = 0;
inline std::int16_t menu = 0;
inline std::int16_t first_group_item = 0;
inline std::int16_t first_fragment_item = 0;
inline std::int16_t first_atype_item = 0;
inline FarPtr<BOND_REC> main_valence_bond;
inline FarPtr<BOND_REC> frag_valence_bond;
inline FarPtr<ATOM_REC> main_anchor_rec;
inline FarPtr<ATOM_REC> main_valence_rec;
inline FarPtr<ATOM_REC> frag_anchor_rec;
inline FarPtr<ATOM_REC> frag_valence_rec;

inline FarPtr<COMM_AREA> comm;
inline std::int16_t selected_type = 0;  // "*"
inline std::int16_t valence_type = 0;   // "~"
inline std::uint8_t selected_color = 0;
inline std::uint8_t valence_color = 0;
// Request 17's record: the word at byte 18 must be nonzero for a twist drag to start.
inline FarAddr view_info;
inline bool running = false;
inline bool dragging = false;
inline double drag_sign = 1.0;

// The record that comm->build_state points to (null before the first start).
inline FarPtr<BUILD_STATE> state_record() {
  return comm ? comm->build_state.as<BUILD_STATE>() : FarPtr<BUILD_STATE>();
}

// Copies the record into the module variables, and back.
void build_load_state(const BUILD_STATE& rec);
void build_save_state();
// Every module copy of the record's fields zero.
void build_clear_state();

}  // namespace molkit
