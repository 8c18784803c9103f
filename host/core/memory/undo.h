// Undo of the last command: a copy of host memory's used part and block set, taken
// before each module run and each host LOAD (HostCore::snapshot, with the host's own
// state beside it) and put back once by HostCore::undo.
#pragma once

#include <cstdint>
#include <memory>

#include "host/core/memory/host_memory.h"

namespace molwb {

struct ArenaCopy {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint32_t length = 0, capacity = 0;  // bytes from HostMemory::kFirstAddress
  HostMemory::Blocks live;
};

// Copies the used part of the arena and its block set; the copy's buffer is reused
// when it is large enough.
void copy_arena(const HostMemory& mem, ArenaCopy& copy);
// Puts the arena's used part and block set back as the copy holds them.
void restore_arena(HostMemory& mem, const ArenaCopy& copy);

}  // namespace molwb
