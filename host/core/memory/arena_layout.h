// The arena's fixed layout, shared by the allocator and the session file that keeps
// it: where the first block may start, the alignment of every block, and the block
// set (address -> size) that both keep.
#pragma once

#include <cstdint>
#include <map>

namespace molwb::arena {

constexpr std::uint32_t kFirstAddress = 4096;  // the first page is never handed out
constexpr std::uint32_t kAlign = 16;
using Blocks = std::map<std::uint32_t, std::uint32_t>;  // address -> size

}  // namespace molwb::arena
