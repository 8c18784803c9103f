// A look at a molecule file's records before a reader of the field gets them: the atom
// count each record declares (an SDF counts line or V3000 COUNTS, a MOL2 counts line,
// an XYZ first line, a PDB model's ATOM and HETATM lines) against the most a molecule
// holds, so that an outsized file is refused at once rather than after the read time
// limit; and the V3000 atom lines, whose short forms stop the field's reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/core/files/format_table.h"

namespace molwb {

// What refuses the text (the molecule, the line and the cause, and that nothing was
// loaded); nullopt when nothing does.
std::optional<std::string> record_fault(const MoleculeFormat& format, std::string_view text,
                                        long max_atoms);

}  // namespace molwb
