// The build module's routines by topic: start-up and the event loop (event_loop.cpp), the
// BUILD menu and the hand-off (menu.cpp, handoff.cpp), connect and disconnect with the
// bond queries (connect.cpp, bond_queries.cpp), the fragment and group name lists
// (name_lists.cpp), the fragment in the small window (fragment.cpp), attaching it to
// the main molecule (attach.cpp), the twist handle (twist.cpp), DEL_ATOM (remove.cpp),
// ALTER (alter.cpp) and the setting of internal coordinates (geom_set.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/molstore.h"
#include "lib/vec.h"
#include "molkit/build_state.h"

namespace molkit {

// ---------------------------------------------------------------- main loop
[[noreturn]] void build_main();
void build_start();
void build_quit();
// Ends the process with this exit status.
[[noreturn]] void build_exit(int status);

// ---------------------------------------------------------------- menu, hand-off
void build_menu_create();
void build_menu_select(std::int16_t item);
// Points the help names of the BUILD menu's items into this run's data (or clears
// them): the names of an earlier run vanished with it.
void build_menu_set_help(bool clear);
// The atom type ids the BUILD menu lists, in menu order; their number.
std::int16_t listed_atom_types(std::int16_t* ids, std::int16_t room);
[[noreturn]] void build_handoff(const char* program);
// A notice on message line 2, a pause, and the notice blanked again.
void build_notice(const char* text);

// ---------------------------------------------------------------- connect
std::int16_t build_connect();
std::int16_t build_disconnect();
FarPtr<BOND_REC> atom_first_bond(std::int16_t mol, std::int16_t atom);
std::int16_t bond_number(std::int16_t mol, std::int16_t a, std::int16_t b);
std::int16_t is_ring_bond(FarPtr<MOL_HDR> hdr, std::int16_t a, std::int16_t b);

// ---------------------------------------------------------------- fragments
std::int16_t fragment_list_build();
// The configured fragment path into path; false, with the notice shown, when it is set
// but cannot be made current.
bool fragment_path(char* path, std::size_t size);
void group_list_build();
void pick_group(std::int16_t n);
std::int16_t pick_fragment(std::int16_t n);
std::int16_t load_fragment(const char* name);
void atype_fragment(std::int16_t type);
// Gives molecule mol the name text[0, len) (a block of host memory), in place of any it
// had; a molecule the builder makes is saved and downloaded under it.
void name_molecule(std::int16_t mol, const char* text, std::size_t len);
std::int16_t select_valence(std::int16_t seg, std::int16_t atom);
// Removes the fragment's display and deletes the fragment molecule.
void fragment_discard();

// ---------------------------------------------------------------- attaching
std::int16_t attach_fragment(std::int16_t seg, std::int32_t index);
// The types are those of the two anchor atoms, for the standard bond length.
std::int16_t attach_transform(const VEC3* main_anchor, const VEC3* main_valence,
                              const VEC3* frag_anchor_at, const VEC3* frag_valence_at,
                              std::int16_t main_anchor_type, std::int16_t frag_anchor_type);
void place_point(VEC3* p);
std::int16_t append_fragment(std::int16_t main_atom);
std::int16_t fragment_copy();

// ---------------------------------------------------------------- twist handle
// Whether a handle is shown, and its point in the display of twist_seg().
std::int16_t twist_seg();
std::int32_t twist_handle_point();
void twist_setup(std::int16_t mol, std::int16_t fixed_atom, std::int16_t moving_atom);
void twist_reset();
void twist_hide();
void twist_show();
void twist_begin();
void twist_step();
std::int16_t twist_end();

// ---------------------------------------------------------------- remove atoms
void remove_atom();
std::int16_t PC_REMOVE_ATOM(FarPtr<MOL_HDR> hdr, std::int16_t atom);
std::int16_t PC_REMOVE_CENTER_ATOM(FarPtr<MOL_HDR> hdr, std::int16_t atom,
                                   const std::int16_t* neighbours, const std::int16_t* counts,
                                   std::int16_t c, const std::int16_t* btypes);
std::int16_t PC_DELETE_BONDS(FarPtr<MOL_HDR> hdr, std::int16_t atom);

// ---------------------------------------------------------------- alter
// 1 when the menu ran (or there is no main molecule), 0 when the host gave no menu.
std::int16_t build_alter();
// a1 and its side stay, a2 and its side slide along the bond to the new length.
// 1 when done or refused with a message, 0 on error.
std::int16_t PC_GEOM_SET_DISTANCE(std::int16_t mol, std::int16_t a1, std::int16_t a2,
                                  double length);
// The angle at a2; the a3 side turns. As above.
std::int16_t PC_GEOM_SET_ANGLE(std::int16_t mol, std::int16_t a1, std::int16_t a2, std::int16_t a3,
                               double angle);
// The torsion a1-a2-a3-a4; the a3 side turns about a2->a3. As above.
std::int16_t PC_GEOM_SET_TORSION(std::int16_t mol, std::int16_t a1, std::int16_t a2,
                                 std::int16_t a3, std::int16_t a4, double torsion);
// The distance, angle or torsion of n (2 to 4) points into *value; the notice of why it
// has no value (points at one place, three points on a line), null when it has one. No
// error is left on the stack either way.
const char* measure_coordinate(const VEC3* at, std::int16_t n, double* value);

}  // namespace molkit
