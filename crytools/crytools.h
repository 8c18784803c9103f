// The crystal tools module: on a molecule with a cell (lib/cell_records.h), a menu of
// tools that each make a new molecule with its own cell: a supercell, the filled cell
// (the images of atoms on faces, edges and corners), the molecules or networks
// completed across the faces, the atoms wrapped into the cell, and the asymmetric
// unit. Bonds follow the periodic bonds of the crystal, found with the tolerance the
// crystal was bonded with; atoms left without a bond get their unfilled valences.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/cell_records.h"

namespace crytools {

using Cell3 = std::array<int, 3>;

// The crystal a tool works on, copied out of host memory.
struct Crystal {
  std::int16_t mol = 0;
  std::string name;
  CELL_HEAD head{};
  std::vector<CELL_OP> ops;
  std::vector<CELL_SITE> sites;
  std::vector<CELL_ATOM> atoms;     // atom k + 1 of the molecule
  std::vector<std::int16_t> types;  // their atom types
  double m[9] = {};                 // fractional to Cartesian, a along x, b in xy
};

// An atom of the crystal in the cell translated by t.
struct Image {
  int atom = 0;
  Cell3 t{0, 0, 0};
};

// A bond of atom a (in cell 0) to atom b in the cell translated by t; a < b, or a == b
// with t after 0 in lexical order, so each bond is listed once.
struct PeriodicBond {
  int a = 0, b = 0;
  Cell3 t{0, 0, 0};
  std::int16_t btype = 0;
};

// Reads molecule mol and its cell; false when it has no cell or no atoms.
bool read_crystal(std::int16_t mol, Crystal* out);

// Every bond of the crystal with its neighbours' images: the pairs whose distance lies
// within tolerance of the standard length of their type pair (as the import bonds),
// with a grid of bins over the cell so that the search is linear in the atoms.
std::vector<PeriodicBond> periodic_bonds(const Crystal& c, float tolerance);

// Calls fn(i, j, t, r2) once for each pair of atom i in cell 0 and atom j's image in
// cell t within reach (angstrom) of it, r2 its squared distance, under the same rule
// of listing each pair once as periodic_bonds.
void for_each_periodic_pair(const Crystal& c, double reach,
                            const std::function<void(int, int, const Cell3&, double)>& fn);

// Leaves out the atoms that are lattice images of an earlier atom of the same type
// (a filled or completed crystal holds each atom of its cell several times), so that
// the tools work on each atom of the cell once.
void drop_lattice_images(Crystal* c);

// How the new molecule's cell is made from the crystal's.
struct ResultCell {
  Cell3 multiple{1, 1, 1};  // a supercell's edges in cells of the crystal
  std::string title;
};

// Makes the images a new molecule, bonded where the crystal's periodic bonds join two
// of them, hands the host its cell and shows it in place of the crystal. Its id, 0
// when it could not be made (the error on the stack).
std::int16_t make_molecule(const Crystal& c, const std::vector<Image>& images,
                           const std::vector<PeriodicBond>& bonds, const ResultCell& cell);

// The tools: each the images of its result.
std::vector<Image> supercell_images(const Crystal& c, Cell3 n);
std::vector<Image> fill_cell_images(const Crystal& c);
std::vector<Image> complete_images(const Crystal& c, const std::vector<PeriodicBond>& bonds);
std::vector<Image> wrap_images(const Crystal& c);
// The asymmetric unit: a molecule of the sites; 0 when the crystal has none.
std::int16_t make_asymmetric_unit(const Crystal& c, float tolerance);

// The wrapped fraction and the cell it lies in: f = w + cell, 0 <= w < 1.
double wrapped(double f, int* cell);

// The module: picks the crystal, shows the menu, runs the tool chosen.
int crytools_main();

}  // namespace crytools
