// Molecule files of the field (SDF/MOL, MOL2, PDB, XYZ, SMILES, read and written with
// Open Babel) and the workbench's own fixed-column .FRG, converted to and from plain
// molecule records with the workbench's atom type names and bond type codes. Which
// format does what is the format table's (format_table.h); the molecule store is not
// touched here: host/core/files/load.cpp moves records in and out. Every action that
// fails throws HostError naming the file, the line where there is one, and what was
// expected.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/core/files/format_table.h"

namespace molwb {

// The host's atom type table as the converters need it: entry k - 1 is type id k.
struct AtomTypeEntry {
  std::string name;
  int atomic_no = 0;
};
using AtomTypeTable = std::vector<AtomTypeEntry>;

struct MolAtom {
  std::string type;  // a name of the atom type table
  double x = 0, y = 0, z = 0;
  int mass = 0;    // mass number as the file gives it; 0 natural
  int charge = 0;  // formal charge as the file gives it; 0 none
};
struct MolBond {
  int a1 = 0, a2 = 0;  // 1-based atom ids
  std::int16_t btype = 0;
};
struct MolRecord {
  std::string name;
  std::vector<MolAtom> atoms;
  std::vector<MolBond> bonds;
  std::vector<std::string> notes;  // what the user should know (an element without a type)
};

// What a file gave: its molecules and, in a format whose records fail alone (SMILES),
// why each record that could not be read was left out ("FILE line 3: ...").
struct MoleculesRead {
  std::vector<MolRecord> mols;
  std::vector<std::string> skipped;
};

// Reads every molecule of a file of the field (not .FRG: the library's reader reads
// those), or of a source given inline ("smiles:CCO"), in this process, with the mass
// numbers Open Babel reads (SDF/MOL: M  ISO, the atom block's mass difference, D and
// T; SMILES: [2H]) and, where the format names hydrogens by isotope, those its names
// call D or T. Each is named after its title; when that is empty, after the file name
// up to its first "." (or after its own SMILES). Throws HostError naming the file, the
// line and the record when the file holds no molecule or a record cannot be read (in
// a format whose records fail alone, such a record is skipped and told, and only a
// file of none such fails). The read time limit is checked between records only: the
// host reads through bounded_read.h, in a child it can kill.
MoleculesRead read_molecules_here(const std::string& source, const MoleculeFormat& format,
                                  const AtomTypeTable& types);

// The file's text, when it is within the limits of size and line length every reader
// keeps; throws HostError naming the limit otherwise.
std::string read_within_limits(const std::filesystem::path& file);

// How long a file may take to read: MOLWB_READ_SECONDS (a whole number from 1 to
// 86400) when set, else 30 seconds.
std::chrono::seconds read_time_limit();

// Writes the molecule in the format (one SAVE writes); throws HostError when it cannot,
// naming the atom whose coordinate the format's fields cannot hold and their limits.
// Mass numbers go where the format carries isotopes (SDF/MOL: M  ISO).
void write_molecule(const std::filesystem::path& file, const MoleculeFormat& format,
                    const MolRecord& mol, const AtomTypeTable& types);

// The text of a .FRG file: the counts line, atom lines and bond lines in the columns
// that the molecule file reader reads. Throws HostError when an atom or bond does not
// fit its fields.
std::string frg_text(const MolRecord& mol);

// Names of the SD data items that carry the workbench's own atom types and its bonds
// ("a1 a2 code" in store order; writers of the field reorder bonds), so that a
// molecule saved as SDF loads back exactly, dummy atoms included.
inline constexpr const char* kSdAtomTypes = "molwb.atom_types";
inline constexpr const char* kSdBonds = "molwb.bonds";

}  // namespace molwb
