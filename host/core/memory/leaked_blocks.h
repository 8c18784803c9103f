// The blocks a module run allocated and left behind with nothing referring to them:
// freed when the run ends, so that a module that leaks does not shrink the session's
// memory for good. What still refers to a block keeps it: any word of another live
// block that holds its address (at any byte offset, records being packed), a number
// of the host's saved state (segments, menus, tables), or a kept block of the run.
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/memory/host_memory.h"
#include "host/core/views/transcript.h"

namespace molwb {

// Frees those of the blocks (a run's allocations) that are live and unreferenced; the
// number freed.
int free_unreferenced_blocks(HostMemory& mem, std::vector<std::uint32_t> allocated,
                             const json& saved_state);

}  // namespace molwb
