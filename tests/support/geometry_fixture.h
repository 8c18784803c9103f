// Test support for the geometry table and valence tests: a scratch folder that is
// current while a table is read, and small atom type and bond parameter tables put in
// host memory the way the host publishes its own.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/types.h"
#include "support/atom_types.h"
#include "support/files.h"

namespace molwb::testing {

struct BondSpec {
  std::int16_t t1, t2;
  float length;
  std::int16_t btype;
};

// A bond parameter table for n types: the listed pairs, every other pair empty.
inline void publish_bond_table(std::int16_t n, const std::vector<BondSpec>& bonds) {
  auto entries = static_cast<std::int16_t>(n * (n + 1) / 2);
  FarPtr<BOND_PARAM> table = HOST_ALLOC_ZERO(entries, sizeof(BOND_PARAM)).as<BOND_PARAM>();
  for (const BondSpec& b : bonds) {
    *table.at(bond_param_index(b.t1, b.t2)) = BOND_PARAM{b.length, b.btype};
  }
  g_comm->bond_table = table;
}

}  // namespace molwb::testing
