// CIF to crystal file: the host tool `molwb cif2cry` turns a crystallographic
// information file into the crystal file that the crystal module imports (six cell
// constants, then `TYPE x y z` records in fractional coordinates), either the atom
// sites as the CIF lists them or every atom of one unit cell (P1).
#pragma once

#include <filesystem>
#include <string>

namespace molwb {

// The crystal file text of the CIF; throws HostError naming the file and what was
// expected. With p1 the sites are expanded by the symmetry operations, wrapped into
// the cell, and images on special positions are merged.
std::string cif_to_cry_text(const std::filesystem::path& cif, bool p1);

// Converts and writes the crystal file; throws HostError as cif_to_cry_text does, or
// when the crystal file cannot be written.
void cif_to_cry(const std::filesystem::path& cif, const std::filesystem::path& cry, bool p1);

}  // namespace molwb
