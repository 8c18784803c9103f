// The molecule table that modules write in the communication area, as the host reads
// it: the check that cuts off what does not check out, and the lookups of molecules
// by name or id.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "host/core/memory/host_memory.h"

struct COMM_AREA;

namespace molwb {

// Cuts off what does not check out (links to blocks that are not live, loops, half-made
// headers, counts beyond their chains), setting the count of molecules to the table's;
// how many things it put right. Done at the end of every run and when a session is
// reopened.
int mend_mol_table(const HostMemory& mem, COMM_AREA* comm);

// The ids of the molecules in the table.
std::set<std::int16_t> mol_ids(const COMM_AREA* comm);
// The header address of a molecule named by name, first in table order, or "#id".
std::optional<std::uint32_t> find_mol(const HostMemory& mem, const COMM_AREA* comm,
                                      const std::string& name);

}  // namespace molwb
