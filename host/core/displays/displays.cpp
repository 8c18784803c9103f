// Display segments and the windows that show them (see displays.h).
#include "host/core/displays/displays.h"

#include <algorithm>

#include "lib/block_chain.h"
#include "lib/display_records.h"

namespace molwb {

namespace {

bool has_id(const std::bitset<32768>& ids, std::int16_t n) {
  return n > 0 && ids.test(static_cast<std::size_t>(n));
}

}  // namespace

void Displays::release_unused_numbers(const std::bitset<32768>& ids) {
  std::erase_if(numbers_in_use_,
                [&](std::int16_t n) { return !segments_.count(n) && !has_id(ids, n); });
}

void Displays::release_unused_numbers_later() {
  release_due_ = true;
  handed_since_release_.clear();
}

std::int16_t Displays::new_number(const std::bitset<32768>& ids) {
  // Numbers go round: one given back (its molecule deleted, its segment removed) is
  // handed out again after the others. When every number is taken, those handed out
  // that name nothing now are given back at once.
  for (int round = 0; round < 2; ++round) {
    for (int tries = 0; tries < 32767; ++tries) {
      std::int16_t n = next_seg_;
      next_seg_ =
          static_cast<std::int16_t>(next_seg_ >= 32767 || next_seg_ < 1 ? 1 : next_seg_ + 1);
      if (segments_.count(n) || has_id(ids, n)) continue;
      // A number handed out before the last release_unused_numbers_later that names
      // nothing now is one release_unused_numbers would have given back.
      if (!numbers_in_use_.count(n) || (release_due_ && !handed_since_release_.count(n))) {
        numbers_in_use_.insert(n);
        handed_since_release_.insert(n);
        return n;
      }
    }
    release_unused_numbers(ids);
  }
  return 0;
}

Segment* Displays::segment(std::int16_t number) {
  auto it = segments_.find(number);
  return it == segments_.end() ? nullptr : &it->second;
}

const Segment* Displays::segment(std::int16_t number) const {
  auto it = segments_.find(number);
  return it == segments_.end() ? nullptr : &it->second;
}

Segment* Displays::segment_by_handle(std::uint32_t handle) {
  auto it = segment_of_record_.find(handle);
  return it == segment_of_record_.end() ? nullptr : segment(it->second);
}

std::uint32_t Displays::record_for(std::int16_t number) {
  if (number <= 0) return 0;
  if (Segment* s = segment(number)) return s->record;
  std::uint32_t rec = mem_.alloc_zero(sizeof(SEG_RECORD), 1);
  if (!rec) return 0;
  auto* r = FarPtr<SEG_RECORD>(rec).get();
  r->number = number;
  // The identity rotation: 1.0 in 30 fraction bits, high word first.
  for (int i = 0; i < 3; ++i) {
    r->view.word[2 * (4 * i)] = 0x4000;
    r->view.word[2 * (4 * i) + 1] = 0;
  }
  segments_[number] = Segment{number, rec};
  segment_of_record_[rec] = number;
  numbers_in_use_.insert(number);
  host_blocks_.insert(rec);
  return rec;
}

template <typename Block>
void Displays::free_host_chain(FarPtr<Block> first) {
  // A module may link a list into a loop or on into blocks of its own: only the
  // host's own blocks go, each once.
  for_each_block(first, [&](FarPtr<Block> b) {
    if (host_blocks_.erase(b.addr)) mem_.free(b.addr);
  });
}

void Displays::remove(std::int16_t number) {
  Segment* s = segment(number);
  if (!s) return;
  clear_labels(*s, 0);
  clear_markers(*s, 0);
  auto* r = FarPtr<SEG_RECORD>(s->record).get();
  free_host_chain(r->points);
  free_host_chain(r->vectors);
  host_blocks_.erase(s->record);
  mem_.free(s->record);
  segment_of_record_.erase(s->record);
  segments_.erase(number);
  numbers_in_use_.erase(number);
  for (auto& w : windows_) w.erase(number);
  if (cur_seg_ == number) cur_seg_ = 0;
}

bool Displays::show(int window, std::int16_t n) {
  Segment* seg = segment(n);
  if ((window != 1 && window != 2) || !seg) return false;
  windows_[window == 1 ? 1 : 0].insert(n);
  windows_[window == 1 ? 0 : 1].erase(n);
  FarPtr<SEG_RECORD>(seg->record)->window = static_cast<std::int16_t>(window);
  return true;
}

std::int16_t Displays::current_window() const {
  if (cur_seg_ && windows_[0].count(cur_seg_)) return 2;
  return 1;
}

Displays::Table Displays::table() const {
  return Table{segments_, windows_[1], windows_[0], numbers_in_use_, next_seg_, cur_seg_};
}

void Displays::restore(Table t) {
  segment_of_record_.clear();
  for (const auto& [n, seg] : t.segments) segment_of_record_[seg.record] = n;
  segments_ = std::move(t.segments);
  windows_[0] = std::move(t.small);
  windows_[1] = std::move(t.main);
  numbers_in_use_ = std::move(t.numbers);
  next_seg_ = t.next;
  cur_seg_ = t.current;
}

bool Displays::chains_live(std::uint32_t record) const {
  const SEG_RECORD* r = FarPtr<SEG_RECORD>(record).get();
  if (!r) return false;
  const std::size_t limit = mem_.live_blocks();
  auto live = [&](auto first) {
    std::size_t k = 0;
    for (auto b = first; !b.null(); b = b->next, ++k)
      if (k > limit || mem_.block_size(b.addr) < sizeof(*b.get())) return false;
    return true;
  };
  return live(FarPtr<DSP_BLOCK>(r->points)) && live(FarPtr<VEC_BLOCK>(r->vectors)) &&
         live(FarPtr<LABEL_BLOCK>(r->labels)) && live(FarPtr<MARKER_BLOCK>(r->markers));
}

std::set<std::uint32_t> Displays::own_blocks() const {
  std::set<std::uint32_t> own;
  // A chain a module broke into a loop ends after as many blocks as there are.
  const std::size_t limit = mem_.live_blocks();
  auto add = [&](std::uint32_t a) {
    if (mem_.live(a)) own.insert(a);
  };
  auto chain = [&](auto first) {
    std::size_t k = 0;
    for (auto b = first; b && b.get() && k < limit; b = b->next, ++k) add(b.addr);
  };
  for (const auto& [n, seg] : segments_) {
    add(seg.record);
    const SEG_RECORD* r = FarPtr<SEG_RECORD>(seg.record).get();
    if (!r) continue;
    chain(FarPtr<DSP_BLOCK>(r->points));
    chain(FarPtr<VEC_BLOCK>(r->vectors));
    chain(FarPtr<LABEL_BLOCK>(r->labels));
    chain(FarPtr<MARKER_BLOCK>(r->markers));
  }
  return own;
}

}  // namespace molwb
