// A small atom type table put in host memory and published the way the host publishes
// its own, for tests and test modules that run without the bundled tables.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/types.h"

namespace molwb::testing {

struct TypeSpec {
  const char* name;
  std::int16_t gtype;  // geometry type, as numbered in the geometry table
  std::int16_t atomic_no;
  std::int16_t color = 7;
};

// Publishes these types as the host's table (type k is types[k - 1]); false when host
// memory has no room for it.
inline bool publish_atom_types(const std::vector<TypeSpec>& types) {
  auto n = static_cast<std::int16_t>(types.size());
  FarPtr<ATYPE_REC> table = HOST_ALLOC_ZERO(n, sizeof(ATYPE_REC)).as<ATYPE_REC>();
  if (!table) return false;
  for (std::int16_t k = 0; k < n; ++k) {
    ATYPE_REC rec{};
    std::memcpy(rec.name, types[k].name, strnlen(types[k].name, sizeof rec.name));
    rec.gtype = types[k].gtype;
    rec.atomic_no = types[k].atomic_no;
    rec.color = types[k].color;
    *table.at(k) = rec;
  }
  g_comm->atom_types = table;
  g_comm->n_atom_types = n;
  return true;
}

}  // namespace molwb::testing
