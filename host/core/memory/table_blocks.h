// The blocks of the host's tables that a module may not free while they are in use:
// the atom type table, the molecule table's blocks and the headers it lists. A module
// frees a molecule's header only after taking it out of the table (PC_MOL_DELETE).
#pragma once

#include <cstdint>

#include "host/core/memory/host_memory.h"

namespace molwb {

bool held_by_host_tables(const HostMemory& mem, std::uint32_t comm, std::uint32_t addr);

}  // namespace molwb
