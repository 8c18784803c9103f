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

void UndoHistory::take(const HostMemory& mem, Beside beside, std::string name) {
  std::unique_ptr<Point> p = std::move(spare_);
  if (!p && !redo_.empty()) {
    p = std::move(redo_.back());
    redo_.pop_back();
  }
  redo_.clear();
  if (!p) p = std::make_unique<Point>();
  copy_arena(mem, p->memory);
  p->beside = std::move(beside);
  p->name = std::move(name);
  undo_.push_back(std::move(p));
  keep_within_bounds();
}

void UndoHistory::keep_within_bounds() {
  auto bytes = [&] {
    std::uint64_t n = 0;
    for (const Points* ps : {&undo_, &redo_})
      for (const auto& p : *ps) n += p->memory.capacity;
    return n;
  };
  while (undo_.size() > 1 && (undo_.size() + redo_.size() > kMaxSteps || bytes() > kMaxBytes))
    undo_.erase(undo_.begin());
}

UndoHistory::Beside UndoHistory::swap_in(HostMemory& mem, Beside now, Points& from, Points& to) {
  std::unique_ptr<Point> p = std::move(from.back());
  from.pop_back();
  auto present = std::make_unique<Point>();
  copy_arena(mem, present->memory);
  present->beside = std::move(now);
  present->name = p->name;
  restore_arena(mem, p->memory);
  Beside out = std::move(p->beside);
  to.push_back(std::move(present));
  spare_ = std::move(p);
  keep_within_bounds();
  return out;
}

UndoHistory::Beside UndoHistory::put_back(HostMemory& mem, Beside now) {
  return swap_in(mem, std::move(now), undo_, redo_);
}

UndoHistory::Beside UndoHistory::put_forward(HostMemory& mem, Beside now) {
  return swap_in(mem, std::move(now), redo_, undo_);
}

}  // namespace molwb
