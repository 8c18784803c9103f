// The molecule record of the view model: a molecule of the table as the front ends
// show it, with its atoms (their types, coordinates and points on its segment) and
// bonds when asked for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace molwb {

struct AtomView {
  int id = 0;
  std::string type;  // the atom type's name, empty when the type is unknown
  std::int16_t atype = 0;
  float x = 0, y = 0, z = 0;
  std::uint8_t color = 0;
  std::optional<std::array<std::int16_t, 3>> dsp;  // its point of the molecule's segment
};

struct BondView {
  int id = 0;
  std::int16_t a1 = 0, a2 = 0, type = 0;
};

struct MolView {
  bool found = false;  // false: no molecule at that address
  std::int16_t id = 0;
  std::string name;
  std::int16_t natoms = 0, nbonds = 0, seg = 0, dsp_mode = 0;
  bool with_atoms = false;
  std::vector<AtomView> atoms;
  std::vector<BondView> bonds;
  // With kViewMolTypes: each atom's type name and each bond's type code, in record order
  // (the page colours and orders what it draws by them, whatever labels are shown).
  bool with_types = false;
  std::vector<std::string> atom_types;
  std::vector<std::int16_t> bond_types;
};

}  // namespace molwb
