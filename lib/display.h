// Showing molecules: a molecule's display segment is built from its records (one
// point per atom, two vector entries per bond, one label per atom), rebuilt after the
// molecule changed, and found again through the label table.
#pragma once

#include <cstdint>

#include "lib/display_records.h"
#include "lib/molstore.h"

// Display coordinates: angstrom x 400, truncated toward zero, held to 16 bits.
std::int16_t dsp_coord(float angstrom);
// Puts an atom's display record d at the atom's position.
void set_point(FarPtr<DSP_REC> d, const ATOM_REC& a);

// Builds the display of molecule id; mode 4 labels atoms through the label table, any
// other mode with their atom type names. The new segment number (also the header's
// `seg`), 0 on failure.
std::int16_t PC_MOL_BLD_DSP(std::int16_t id, std::int16_t mode);
// Shows molecule id, building or rebuilding its display; a molecule without atoms is
// deleted. 1, or 0 on failure.
std::int16_t PC_MOL_DSP(std::int16_t id, std::int16_t mode);
// Rebuilds a shown molecule's display under a new segment, keeping its view and
// whether it was current; failures are shown and discarded.
void PC_MOL_REDISPLAY(std::int16_t id, std::int16_t mode);
// Entry i (1-based) of the label table, null when there is none.
FarPtr<LABEL_ENTRY> find_label(std::int16_t i);

// Moves every atom of the molecule by (-dx, -dy, -dz) and its display records with it
// (rec: the segment record of its display), atom k with display record k.
void shift_molecule(FarPtr<MOL_HDR> hdr, FarPtr<SEG_RECORD> rec, float dx, float dy, float dz);
// Sets the translation words (18 to 23) of a segment's view to zero.
void reset_view_translation(std::int16_t seg);
