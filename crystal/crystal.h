// The crystal import module: a menu of the crystal files (".CRY") in the configured
// molecule directory; each chosen file becomes a new molecule whose atoms come from
// the cell constants and fractional coordinates, whose bonds come from a distance
// search against the bond parameter table, and whose isolated atoms get their
// unfilled valences so that the build module can attach groups to them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/molstore.h"
#include "lib/vec.h"

// Where the progress and prompt texts go: x 5 with y 23, 16, 9, 2 are message lines
// 1 to 4; the counters stand behind their captions.
constexpr std::int16_t kCountAtomsX = 54;   // behind "Atoms: "
constexpr std::int16_t kCountBondsX = 138;  // behind "Bonds: "
constexpr std::int16_t kCaptionBondsX = 89;
constexpr std::int16_t kFromAtomX = 75;  // behind "from atom "
constexpr std::int16_t kToAtomX = 166;   // behind "to atom "

constexpr std::int16_t kMaxCrystalFiles = 90;

// Formatted lines for the message area.
extern char crystal_msg[80];

// The module: the file menu until the user leaves it. Exit status 0 on every path.
int crystal_main();
// Runs the file menu; 1 when it ran, 0 when no menu could be built.
std::int16_t load_crystals();
// Loads one crystal file (a name list entry, found in data_path) as a new molecule.
void load_crystal_file(const char* name);
// M takes fractional coordinates to Cartesian ones, p = M f: x along a, b in the xy
// plane. The constants in file order: a, b, c in angstrom, alpha, beta, gamma in
// degrees. 1 when they describe a cell; 0 for lengths that are not positive or
// angles that span no volume (M then holds what the formulas gave).
std::int16_t cell_matrix(const float constants[6], MAT3* M);

// Bonds every pair of the first n atoms whose distance lies within tolerance of the
// standard length of their type pair. 0 when an atom was missing (trap 5), else 1.
std::int16_t crystal_bond_search(std::int16_t mol, FarPtr<MOL_HDR> hdr, std::int16_t n,
                                 float tolerance);
// Gives every atom without a bond the unfilled valences of its geometry template;
// the number of atoms that had no bond (0 also when the molecule does not exist).
std::int16_t add_unfilled_valences(std::int16_t mol);

// Hands the host the cell of crystal mol, just read from file with n atom records and
// bonded with this tolerance (the file is read again from its start). The crystal's
// title when the file gives one, else "".
std::string keep_crystal_cell(std::int16_t mol, std::FILE* file, std::int16_t n, float tolerance);
