// The host's LOAD and SAVE of molecule files, in the formats of the format table:
// .FRG and .GRP files through the library's molecule file reader, run in the host
// through the direct transport; the formats of the field through formats.h (in a
// reader child), with atom typing on import. Loaded molecules are shown in a window.
// A LOAD or SAVE that fails tells the user (a notice and the reason on the report
// line) and throws HostError with the reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/host_core.h"

namespace molwb {

struct LoadedMolecules {
  std::vector<int> ids;            // the new molecules in file order
  std::vector<std::string> notes;  // what the user was told besides (atoms made DU, records
                                   // left out, a window that could not show them)
};

// Reads every molecule of the file, or of a source given inline ("smiles:CCO"), and
// shows each in window 1 or 2 (0: not shown); the last becomes the current segment. A
// source that cannot be read changes nothing in the store.
LoadedMolecules host_load(HostCore& core, const std::string& source, int window);

// The gap, in angstrom, between what a window shows and molecules opened beside it.
inline constexpr float kBesideGap = 2.0f;

// Moves the molecules ids along x so that their atoms' box starts kBesideGap past the
// box of the molecules window 1 or 2 shows already (the others than ids); nothing moves
// when the window shows none or the molecules lie past them already. Call it before
// the molecules' displays are built.
void place_beside_shown(HostCore& core, const std::vector<int>& ids, int window);

// Writes the molecule whose header is at hdr_addr in the format of the file name's
// extension.
void host_save(HostCore& core, std::uint32_t hdr_addr, const std::string& file);

}  // namespace molwb
