#include "host/core/memory/undo.h"

#include <cstring>

#include "lib/transport.h"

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
  note_outside_writes();
}

void UndoHistory::take(const HostMemory& mem, Beside beside) {
  if (!point_) point_ = std::make_unique<Point>();
  copy_arena(mem, point_->memory);
  point_->beside = std::move(beside);
  ready_ = true;
}

const UndoHistory::Beside& UndoHistory::put_back(HostMemory& mem) {
  restore_arena(mem, point_->memory);
  ready_ = false;
  return point_->beside;
}

}  // namespace molwb
