// A molecule's crystal cell as the front ends show it: the `cell` record of
// `dump cell MOL` in transcripts, and the cell box, space group and title the page
// draws beside the crystal's name. Read from the host's cell table (lib/cell_records.h).
#pragma once

#include <cstdint>

#include "host/core/views/transcript.h"

namespace molwb {

// {"ev": "cell", "mol", "cell": null} for a molecule without a cell; else "cell" (the
// six constants), "space_group" ({"number", "symbol"}), "title", "tolerance", and with
// atoms "ops" (as x,y,z triplets), "sites" ("label", "type", "frac", "occupancy",
// "uiso") and "atoms" ("atom", "frac", "site", "op", "image": the lattice translation;
// site and op 1-based, 0 when not known).
json dump_cell(std::uint32_t comm, std::uint32_t hdr_addr, bool with_atoms);

}  // namespace molwb
