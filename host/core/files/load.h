// The host's LOAD and SAVE of molecule files. .FRG and .GRP files go through the
// library's molecule file reader, run in the host through the direct transport; the
// formats of the field (SDF/MOL, MOL2, PDB, XYZ) through host/core/files/formats.h, with
// atom typing on import. Loaded molecules are shown in a window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/host_core.h"

namespace molwb {

struct LoadResult {
  std::vector<int> ids;            // the new molecules in file order; empty on failure
  std::string error;               // why the file was not loaded (or not shown)
  std::vector<std::string> notes;  // what the user was told besides (atoms made DU)
};

// Reads every molecule of the file and shows each in window 1 or 2 (0: not shown);
// the last becomes the current segment. A file that cannot be read changes nothing
// in the store; the user sees why.
LoadResult host_load(HostCore& core, const std::string& file, int window);

// Writes the molecule whose header is at hdr_addr in the format of the file name's
// extension. Empty on success, else why not (the user sees it too).
std::string host_save(HostCore& core, std::uint32_t hdr_addr, const std::string& file);

}  // namespace molwb
