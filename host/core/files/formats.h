// Molecule files of the field (SDF/MOL, MOL2, PDB, XYZ, read and written with Open
// Babel) and the workbench's own fixed-column .FRG, converted to and from plain
// molecule records with the workbench's atom type names and bond type codes. The
// molecule store is not touched here; host/core/files/load.cpp moves records in and out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace molwb {

enum class MolFormat { Frg, Sdf, Mol2, Pdb, Xyz };

// The format a file name's extension names (any case): .FRG .GRP, .SDF .SD .MOL,
// .MOL2 .ML2, .PDB .ENT, .XYZ; nullopt for any other.
std::optional<MolFormat> format_of(const std::filesystem::path& file);

// The format's name in lower case: "sdf", "mol2", "pdb", "xyz" (the names Open Babel
// knows them by, and the reader child's argument) and "frg".
const char* format_name(MolFormat f);
// The format of the field (not .FRG) of that name; nullopt for any other name.
std::optional<MolFormat> field_format_named(std::string_view name);

// The host's atom type table as the converters need it: entry k - 1 is type id k.
struct AtomTypeEntry {
  std::string name;
  int atomic_no = 0;
};
using AtomTypeTable = std::vector<AtomTypeEntry>;

struct MolAtom {
  std::string type;  // a name of the atom type table
  double x = 0, y = 0, z = 0;
  int mass = 0;  // mass number as the file gives it; 0 natural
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

// Reads every molecule of a file of the field (not .FRG: the library's reader reads
// those), with the mass numbers Open Babel reads (SDF/MOL: M  ISO, the atom block's
// mass difference, D and T) and, in MOL2 and PDB, the hydrogens their names call D or
// T (a PDB element column of D or T reads as plain hydrogen). Each is named after its title, or
// after the file name up to its first "." when the title is empty. False with a message naming the
// file and the record when the file holds no molecule or a record cannot be read; then `out` is
// empty.
// Once read_molecules_with was given an executable, the reading is done by a child of it
// (see bounded_read.h), which is killed at the read time limit and cannot take more
// than its memory limit; a file that runs past either is refused like any other.
bool read_molecules(const std::filesystem::path& file, MolFormat format, const AtomTypeTable& types,
                    std::vector<MolRecord>& out, std::string& error);

// The same read in this process, the time limit checked only between records (a child
// reader's work, and the host's when no child can be started).
bool read_molecules_here(const std::filesystem::path& file, MolFormat format,
                         const AtomTypeTable& types, std::vector<MolRecord>& out,
                         std::string& error);

// Has read_molecules read in children of `exe` (the host's own executable, which runs
// the reader subcommand); "" reads in this process.
void read_molecules_with(const std::string& exe);

// How long a file may take to read: MOLWB_READ_SECONDS (a whole number from 1 to
// 86400) when set, else 30 seconds.
std::chrono::seconds read_time_limit();

// Writes the molecule in the format; false with a message when it cannot. Mass
// numbers go into SDF/MOL files (M  ISO); the writers of MOL2, PDB and XYZ keep none.
bool write_molecule(const std::filesystem::path& file, MolFormat format, const MolRecord& mol,
                    const AtomTypeTable& types, std::string& error);

// The text of a .FRG file: the counts line, atom lines and bond lines in the columns
// that the molecule file reader reads. False when a coordinate does not fit its field.
bool frg_text(const MolRecord& mol, std::string& text, std::string& error);

// Names of the SD data items that carry the workbench's own atom types and its bonds
// ("a1 a2 code" in store order; writers of the field reorder bonds), so that a
// molecule saved as SDF loads back exactly, dummy atoms included.
inline constexpr const char* kSdAtomTypes = "molwb.atom_types";
inline constexpr const char* kSdBonds = "molwb.bonds";

}  // namespace molwb
