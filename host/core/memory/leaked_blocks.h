// The blocks module runs allocated and left behind with nothing referring to them:
// freed, so that a module that leaks does not shrink the session's memory for good.
// What still refers to a block keeps it: any word of another live block that holds its
// address (at any byte offset, records being packed), a number of the host's saved
// state (segments, menus, tables), or a kept block of the run. The look costs a scan of
// every live block, so the candidates wait until their bytes are a share of the memory
// in use (or memory runs short): its cost follows what runs allocate.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "host/core/memory/host_memory.h"
#include "host/core/views/transcript.h"

namespace molwb {

// Frees those of the blocks (a run's allocations) that are live and unreferenced; the
// number freed.
int free_unreferenced_blocks(HostMemory& mem, std::vector<std::uint32_t> allocated,
                             const json& saved_state);

// The blocks module processes allocated and that have not been looked at since. A
// candidate goes when it is freed, and all go when another block set is put back
// (undo, redo): an address a later allocation took again is never a candidate.
class LeakCandidates {
 public:
  // Share of the memory in use (its highest live block's end) that the candidates'
  // bytes reach before the look is due.
  static constexpr std::uint32_t kShareOfUsed = 8;

  void allocated(const HostMemory& mem, std::uint32_t addr);
  // addr was freed; 0: every block was replaced.
  void freed(std::uint32_t addr);
  bool empty() const { return blocks_.empty(); }
  std::uint64_t bytes() const { return bytes_; }
  // Whether the look is due: the candidates' bytes past the share of the memory in
  // use, or the room above the highest live block less than an eighth of memory.
  bool due(const HostMemory& mem) const;
  // The candidates, forgotten here (the look sees each once).
  std::vector<std::uint32_t> take();

 private:
  std::unordered_map<std::uint32_t, std::uint32_t> blocks_;  // address -> size
  std::uint64_t bytes_ = 0;
};

}  // namespace molwb
