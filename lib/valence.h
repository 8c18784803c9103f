// Valence geometry: the directions in which an atom has room for more bonds. The
// atom's geometry template is turned so that its valences line up with the bonds the
// atom already has (first bond along the template's +X, second in its XY plane); the
// valences left over are the free ones. The chirality module takes a lone pair's
// direction from them; PC_GEOM_FILLVALENCE puts new atoms on them.
#pragma once

#include <cstdint>

#include "lib/molstore.h"
#include "lib/vec.h"

// The working arrays' limits: an atom with more bonds, or a template with more
// valences, is refused.
constexpr int kMaxValenceBonds = 10;
constexpr int kMaxTemplateValences = 11;

// Atom type ids of "~" (unfilled valence) and "H", read by PC_GEOM_FILLVALENCE; the
// calling module sets them before the first call.
extern std::int16_t g_atype_dummy;
extern std::int16_t g_atype_h;

// Writes `want` free valence directions of the atom (all when want is 0) to dirs,
// which has room for kMaxTemplateValences; *count receives the number of free
// valences (template valences less bonds). 1 when written; 0 when there are too few
// (a message only) or on failure. The directions are relative to the atom and have
// the length of the template's.
std::int16_t PC_GEOM_GET_FREE_VALENCES(FarPtr<MOL_HDR> mol, std::int16_t atom, std::int16_t want,
                                       std::int16_t* count, VEC3* dirs);
// Turns the nv template directions T in place into the frame of the nb unit bond
// directions B and reorders them so that T[0..nb-1] are the valences the bonds take;
// M receives the frame used (identity when nb is 0). 1 or 0.
std::int16_t PC_GEOM_MAP_TEMPLATE(std::int16_t nb, const VEC3* B, std::int16_t nv, VEC3* T,
                                  MAT3* M);
// Puts an atom of type t on every free valence of the atom at the standard bond length
// (that of a bond to H when t is "~") and bonds it. The number filled (0 or below
// when there was no free valence); 0 on failure.
std::int16_t PC_GEOM_FILLVALENCE(FarPtr<MOL_HDR> mol, std::int16_t atom, std::int16_t t);
