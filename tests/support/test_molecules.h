// Small molecules for library tests, made with the molecule store's own routines, and
// a few atom types of fixed colours for hosts started without the bundled tables.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>

#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/runtime.h"
#include "lib/sets.h"
#include "support/atom_types.h"

namespace molwb::testing {

// Atom type ids of install_test_types: colours 7, 2 and 5.
constexpr std::int16_t kTypeC = 5, kTypeN = 6, kTypeO = 7;

// Publishes "~", "*", "DU", "LP", then C (colour 7), N (2) and O (5).
inline void install_test_types() {
  publish_atom_types({{"~", 0, 0, 15},
                      {"*", 0, 0, 14},
                      {"DU", 0, 0, 13},
                      {"LP", 0, 0, 13},
                      {"C", 0, 6, 7},
                      {"N", 0, 7, 2},
                      {"O", 0, 8, 5}});
}

struct AtomSpec {
  std::int16_t type;
  float x, y, z;
};

// A molecule of these atoms, named, with no bonds; its id.
inline std::int16_t make_molecule(const std::string& name, std::initializer_list<AtomSpec> atoms) {
  std::int16_t id = PC_MOL_CREATE();
  PC_MOL_FIND_HDR(id)->name = UTL_STR_SAVE(name.c_str());
  for (const AtomSpec& a : atoms) {
    VEC3 p{a.x, a.y, a.z};
    PC_APPEND_ATOM(id, a.type, &p);
  }
  return id;
}

// n carbons along x, spacing apart, bonded in a row.
inline std::int16_t make_chain(const std::string& name, int n, float spacing) {
  std::int16_t id = make_molecule(name, {});
  for (int k = 0; k < n; ++k) {
    VEC3 p{static_cast<float>(k) * spacing, 0.0f, 0.0f};
    std::int16_t atom = PC_APPEND_ATOM(id, kTypeC, &p);
    if (k > 0) PC_APPEND_BOND(id, BT_SINGLE, static_cast<std::int16_t>(atom - 1), atom);
  }
  return id;
}

}  // namespace molwb::testing
