#include "host/core/memory/undo.h"

#include <algorithm>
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
  const std::uint32_t dropped = keep_within_bounds();
  write(HistoryFile::Op::kTake, dropped, *undo_.back());
}

std::uint32_t UndoHistory::keep_within_bounds() {
  auto bytes = [&] {
    std::uint64_t n = 0;
    for (const Points* ps : {&undo_, &redo_})
      for (const auto& p : *ps) n += p->memory.capacity;
    return n;
  };
  std::uint32_t dropped = 0;
  while (undo_.size() > 1 && (undo_.size() + redo_.size() > kMaxSteps || bytes() > kMaxBytes)) {
    undo_.erase(undo_.begin());
    ++dropped;
  }
  return dropped;
}

UndoHistory::Beside UndoHistory::swap_in(HostMemory& mem, Beside now, Points& from, Points& to) {
  std::unique_ptr<Point> p = std::move(from.back());
  from.pop_back();
  auto present = std::make_unique<Point>();
  copy_arena(mem, present->memory);
  present->beside = std::move(now);
  present->name = p->name;
  to.push_back(std::move(present));
  const std::uint32_t dropped = keep_within_bounds();
  // The file holds the operation before host memory changes: a host that goes down
  // in between leaves a history one step ahead of memory, never behind it.
  write(&from == &undo_ ? HistoryFile::Op::kUndo : HistoryFile::Op::kRedo, dropped, *to.back());
  if (file_) file_->restoring();
  restore_arena(mem, p->memory);
  Beside out = std::move(p->beside);
  spare_ = std::move(p);
  return out;
}

void UndoHistory::forget() {
  undo_.clear();
  redo_.clear();
  std::vector<std::uint64_t> sizes;
  if (file_ && file_->bytes() > 0 && !file_->rewrite({}, {}, sizes)) lose_file("cannot be written");
}

namespace {

std::string state_text(const nlohmann::ordered_json& state) {
  return state.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

HistoryFile::Point view_of(const ArenaCopy& memory, const std::string& state,
                           const std::set<std::uint32_t>& host_blocks, const std::string& name) {
  return HistoryFile::Point{memory.bytes.get(), memory.length, &memory.live, state,
                            &host_blocks,       name};
}

}  // namespace

void UndoHistory::write(HistoryFile::Op op, std::uint32_t dropped, Point& p) {
  if (!file_) return;
  const std::string state = state_text(p.beside.state);
  if (!file_->append(op, dropped, view_of(p.memory, state, p.beside.host_blocks, p.name)))
    return lose_file("cannot be written");
  p.record_bytes = file_->last_record_bytes();
  // An undo or redo is rewritten once host memory holds it (restored()).
  if (op == HistoryFile::Op::kTake) rewrite_when_mostly_dead();
}

void UndoHistory::restored() {
  if (!file_) return;
  file_->restored();
  rewrite_when_mostly_dead();
}

std::optional<UndoHistory::Beside> UndoHistory::put_back_unfinished(HostMemory& mem) {
  if (!unfinished_) return std::nullopt;
  restore_arena(mem, unfinished_->memory);
  return unfinished_->beside;
}

void UndoHistory::drop_unfinished() {
  unfinished_.reset();
  if (file_) file_->drop_unfinished();
}

void UndoHistory::rewrite_when_mostly_dead() {
  // What a rewrite would write: the records of the live points, the first of them
  // then whole. Most of the file dead (and worth the rewrite): it is rewritten.
  std::uint64_t live = 0;
  for (const Points* ps : {&undo_, &redo_})
    for (const auto& p : *ps) live += p->record_bytes;
  if (file_->bytes() <= 2 * live + (1u << 20) ||
      file_->bytes() <= 2 * (live + file_->whole_bytes()))
    return;
  std::vector<std::string> states;
  std::vector<HistoryFile::Point> undo, redo;
  states.reserve(undo_.size() + redo_.size());
  for (const Points* ps : {&undo_, &redo_})
    for (const auto& p : *ps) {
      states.push_back(state_text(p->beside.state));
      (ps == &undo_ ? undo : redo)
          .push_back(view_of(p->memory, states.back(), p->beside.host_blocks, p->name));
    }
  std::vector<std::uint64_t> sizes;
  if (!file_->rewrite(undo, redo, sizes)) return lose_file("cannot be rewritten");
  std::size_t i = 0;
  for (const Points* ps : {&undo_, &redo_})
    for (const auto& p : *ps) p->record_bytes = sizes[i++];
}

void UndoHistory::lose_file(const std::string& why) {
  file_problem_ = "the undo history beside the session file " + why +
                  ": a reopened session will start with none";
  file_.reset();
}

std::unique_ptr<UndoHistory::Point> UndoHistory::point_of(const HistoryFile::Point& r) {
  auto p = std::make_unique<Point>();
  p->memory.bytes =
      std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::uint32_t>(r.length, 1));
  if (r.length) std::memcpy(p->memory.bytes.get(), r.bytes, r.length);
  p->memory.length = p->memory.capacity = r.length;
  p->memory.live = *r.blocks;
  p->beside.state = nlohmann::ordered_json::parse(r.state, nullptr, false);
  if (p->beside.state.is_discarded() || !p->beside.state.is_object()) return nullptr;
  p->beside.host_blocks = *r.host_blocks;
  p->name = std::string(r.name);
  p->record_bytes = r.record_bytes;
  return p;
}

bool UndoHistory::replay(HistoryFile::Op op, std::uint32_t dropped, const HistoryFile::Point& r) {
  std::unique_ptr<Point> p = point_of(r);
  if (!p) return false;
  switch (op) {
    case HistoryFile::Op::kTake:
      redo_.clear();
      undo_.push_back(std::move(p));
      break;
    case HistoryFile::Op::kUndo:
      if (undo_.empty()) return false;
      undo_.pop_back();
      redo_.push_back(std::move(p));
      break;
    case HistoryFile::Op::kRedo:
      if (redo_.empty()) return false;
      redo_.pop_back();
      undo_.push_back(std::move(p));
      break;
    case HistoryFile::Op::kPushRedo:
      redo_.push_back(std::move(p));
      break;
  }
  if (dropped >= undo_.size() && dropped > 0) return false;
  undo_.erase(undo_.begin(), undo_.begin() + dropped);
  return undo_.size() + redo_.size() <= kMaxSteps;
}

std::string UndoHistory::keep_in(SessionFile& session, std::uint32_t arena_size, bool keep) {
  undo_.clear();
  redo_.clear();
  unfinished_.reset();
  file_.reset();
  std::string problem;
  file_ = std::make_unique<HistoryFile>(
      session, arena_size, keep,
      [&](HistoryFile::Op op, std::uint32_t dropped, const HistoryFile::Point& p) {
        return replay(op, dropped, p);
      },
      [&](const HistoryFile::Point& p) { unfinished_ = point_of(p); }, problem);
  if (problem.empty()) return "";
  // What was taken of a history that does not check out goes with it.
  undo_.clear();
  redo_.clear();
  unfinished_.reset();
  return "the undo history of session file " + session.path() + " " + problem +
         "; it was dropped, the molecules kept";
}

UndoHistory::Beside UndoHistory::put_back(HostMemory& mem, Beside now) {
  return swap_in(mem, std::move(now), undo_, redo_);
}

UndoHistory::Beside UndoHistory::put_forward(HostMemory& mem, Beside now) {
  return swap_in(mem, std::move(now), redo_, undo_);
}

}  // namespace molwb
