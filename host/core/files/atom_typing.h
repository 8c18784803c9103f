// Atom typing on import: the workbench's atom type names and bond type codes for a
// molecule read from a file of the field, from its elements, charges, hydrogen
// counts, bond orders and aromaticity. Pure graph rules, so they can be read and
// tested without any file reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace molwb {

struct TypingAtom {
  int z = 0;           // atomic number; 0 for a dummy atom
  std::string symbol;  // element symbol in upper case ("C", "CL")
  int charge = 0;      // formal charge
  int implicit_h = 0;  // hydrogens the file leaves implicit
  bool aromatic = false;
};

struct TypingBond {
  int a = 0, b = 0;  // 0-based atom indices
  int order = 1;     // 1, 2, 3 as the Kekule structure has them
  bool aromatic = false;
};

struct Typing {
  std::vector<std::string> atom_types;   // one name a atom
  std::vector<std::int16_t> bond_types;  // one code a bond (BT_SINGLE ... BT_AROMATIC)
};

// The type names and bond codes. A name is one of the organic types (C3, CAR, NAM,
// OM, SO2, ...) where a rule applies, else the element symbol; "DU" for dummies.
Typing assign_types(const std::vector<TypingAtom>& atoms, const std::vector<TypingBond>& bonds);

}  // namespace molwb
