#include "host/core/memory/undo.h"

#include <cstring>

#include "host/core/host_core.h"

namespace molwb {

void copy_arena(const HostMemory& mem, ArenaCopy& copy) {
  const std::uint32_t n = mem.used_end() - HostMemory::kFirstAddress;
  if (copy.capacity < n) {
    copy.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    copy.capacity = n;
  }
  std::memcpy(copy.bytes.get(), mem.base() + HostMemory::kFirstAddress, n);
  copy.length = n;
  copy.live = mem.blocks();
}

void restore_arena(HostMemory& mem, const ArenaCopy& copy) {
  // Above the copy's used part lies what is free in it: its contents do not matter.
  std::memcpy(mem.base() + HostMemory::kFirstAddress, copy.bytes.get(), copy.length);
  mem.replace_blocks(copy.live);
}

bool HostCore::snapshot() {
  if (running()) return false;
  if (!undo_wanted_) {
    undo_ready_ = false;
    return true;
  }
  if (!undo_) undo_ = std::make_unique<UndoPoint>();
  copy_arena(*mem_, undo_->memory);
  undo_->state = state_record(false);
  undo_->host_blocks = host_blocks_;
  undo_ready_ = true;
  return true;
}

bool HostCore::undo() {
  if (running() || !undo_ready_) return false;
  restore_arena(*mem_, undo_->memory);
  restore_state(undo_->state, false);
  host_blocks_ = undo_->host_blocks;
  undo_ready_ = false;
  persist();
  return true;
}

}  // namespace molwb
