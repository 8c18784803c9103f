// The arena's fixed layout, shared by the allocator and the session file that keeps
// it: where the first block may start, the alignment of every block, and the block
// set (address -> size) that both keep.
#pragma once

#include <cstdint>
#include <map>

#include "lib/far_ptr.h"

namespace molwb::arena {

// The first page is never handed out (an address in it is as null as 0: far_ptr.h).
constexpr std::uint32_t kFirstAddress = kArenaFirstAddress;
constexpr std::uint32_t kAlign = 16;
using Blocks = std::map<std::uint32_t, std::uint32_t>;  // address -> size

}  // namespace molwb::arena
