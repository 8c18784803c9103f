// What a crystal file carries beyond the atom records, for the host's cell record: the
// crystal's title, its space group, the symmetry operations, the sites of the
// asymmetric unit with their occupancies and displacement parameters, and which site
// and operation (and lattice translation) each atom record is an image of. Written
// after the records behind the line "END OF ATOMS", which ends the crystal module's
// reading of records, so a module or tool that reads records only reads the file as
// before.
#pragma once

#include <array>
#include <gemmi/small.hpp>
#include <gemmi/symmetry.hpp>
#include <string>
#include <vector>

namespace molwb {

// One atom record's origin: 0-based site and operation, and the translation added.
struct RecordImage {
  int site = 0, op = 0;
  std::array<int, 3> cell{0, 0, 0};
};

// The space group the CIF names (gemmi's reading of its Hermann-Mauguin symbol), else
// the one its operations make, else the one its number names, else P 1 when it gives
// no symmetry at all; null when it names or lists a group gemmi does not know.
const gemmi::SpaceGroup* cif_space_group(const gemmi::SmallStructure& st,
                                         const std::vector<gemmi::Op>& listed_ops, int it_number);

// The lines after the atom records.
std::string cell_info_text(const std::string& title, const gemmi::SmallStructure& st,
                           const gemmi::SpaceGroup* sg, const std::vector<gemmi::Op>& ops,
                           const std::vector<RecordImage>& images);

}  // namespace molwb
