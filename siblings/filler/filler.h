// filler, the ADD_UNF program: fills the unfilled valences ("~") of the main molecule
// with hydrogen or another atom type (all of them, or picked ones one by one) and
// turns hydrogens back into unfilled valences. A filled valence sits at the bond
// table's standard length along its old direction; a type with more valences brings
// the rest as unfilled valences.
#pragma once

#include <cstdint>

#include "siblings/common/sibling.h"

namespace filler {

// Menu items: the four commands, then the atom types from kFirstTypeItem.
enum Item : std::int16_t {
  kAllToH = 1,
  kAllToType = 2,
  kHToUnfilled = 3,
  kDone = 4,
  kFirstTypeItem = 9,
};

// Puts an atom of type `type` on the unfilled valence `atom`: false, with nothing
// changed, when the atom is not an unfilled valence or the pair has no bond.
bool fill_valence(const siblings::Context& ctx, std::int16_t atom, std::int16_t type);
// Whether `fills` valences filled with `type` leave the molecule within the 16-bit ids.
bool room_for(const siblings::Context& ctx, int fills, std::int16_t type);
// Fills every unfilled valence there is now, in time linear in their number, showing
// how far it is on message line 2 when there are 2000 or more; the number filled, or
// -1 with nothing changed when they would not all fit.
int fill_all(const siblings::Context& ctx, std::int16_t type);
// Turns every hydrogen with one bond into an unfilled valence; the number turned.
int hydrogens_to_valences(const siblings::Context& ctx);

// The program: menu, picks, and the end (0, or 255 after an error).
int run();

}  // namespace filler
