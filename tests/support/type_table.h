// The atom type table a host core published, as the file converters take it.
#pragma once

#include <cstring>
#include <string>

#include "host/core/files/formats.h"
#include "lib/molstore.h"

namespace molwb::testing {

inline AtomTypeTable atom_type_table(const COMM_AREA& comm) {
  AtomTypeTable types;
  for (std::int16_t i = 0; i < comm.n_atom_types; ++i) {
    const ATYPE_REC* t = comm.atom_types.at(i).get();
    types.push_back({std::string(t->name, strnlen(t->name, sizeof t->name)), t->atomic_no});
  }
  return types;
}

}  // namespace molwb::testing
