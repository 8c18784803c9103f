// Coordinates for a molecule that came without them (a SMILES): what the SMILES row
// of the format table means by building them.
#pragma once

namespace OpenBabel {
class OBMol;
}

namespace molwb {

// Hydrogens made explicit and 3D coordinates from Open Babel's builder, then a short
// clean-up by a force field (MMFF94, else UFF); throws HostError saying why the
// molecule cannot be embedded.
void build_3d(OpenBabel::OBMol& mol);

}  // namespace molwb
