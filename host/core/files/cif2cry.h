// CIF to crystal file: the host tool `molwb cif2cry` turns a crystallographic
// information file into the crystal file that the crystal module imports (six cell
// constants, then `TYPE x y z` records in fractional coordinates), either the atom
// sites as the CIF lists them or every atom of one unit cell (P1).
#pragma once

#include <filesystem>
#include <string>

namespace molwb {

// The crystal file text of the CIF; false with a message naming the file and what
// was expected. With p1 the sites are expanded by the symmetry operations, wrapped
// into the cell, and images on special positions are merged.
bool cif_to_cry_text(const std::filesystem::path& cif, bool p1, std::string& text,
                     std::string& error);

// Converts and writes the crystal file.
bool cif_to_cry(const std::filesystem::path& cif, const std::filesystem::path& cry, bool p1,
                std::string& error);

}  // namespace molwb
