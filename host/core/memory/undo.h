// Undo of the last command: a copy of host memory's used part and block set, taken
// before each module run and each host LOAD with the host's own state beside it, and
// put back once. HostCore::snapshot and HostCore::undo take and restore the state.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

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

class UndoHistory {
 public:
  // What a copy holds besides host memory: the host's own state (saved_state.h) and
  // the blocks of its own lists.
  struct Beside {
    nlohmann::ordered_json state;
    std::set<std::uint32_t> host_blocks;
  };

  // Takes the copy, replacing the last one; its buffer is kept between commands.
  void take(const HostMemory& mem, Beside beside);
  bool ready() const { return ready_; }
  // Nothing to put back (a session that takes no copies).
  void forget() { ready_ = false; }
  // Puts host memory back as the copy holds it, once; what was kept beside it.
  const Beside& put_back(HostMemory& mem);
  // The copy stays ready after put_back (a start point, put back job after job).
  void keep_after_put_back() { ready_ = point_ != nullptr; }

 private:
  struct Point {
    ArenaCopy memory;
    Beside beside;
  };
  std::unique_ptr<Point> point_;
  bool ready_ = false;
};

}  // namespace molwb
