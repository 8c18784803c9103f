// The lists of a display segment: points, vector entries, labels and markers, each a
// chain of blocks in host memory that grows by cleared blocks of the host's own.
#include <algorithm>
#include <cstring>
#include <vector>

#include "host/core/displays/displays.h"
#include "lib/block_chain.h"
#include "lib/display_records.h"

namespace molwb {

namespace {

// The record at index n of a list of n records; past the list's last block the list
// grows by a cleared block, one of the host's own. `end` remembers the block of the
// last append, so that appends do not walk a long list from its start.
template <typename Block>
FarPtr<BlockRec<Block>> append_slot(HostMemory& mem, std::set<std::uint32_t>& host_blocks,
                                    FarPtr<Block>& head, std::int32_t n, Segment::ChainEnd* end) {
  constexpr int per = BlockLayout<Block>::kPerBlock;
  const std::int64_t k = n / per;
  FarPtr<Block> block, before;  // block k of the chain, and block k - 1 when known
  if (end && head && end->first == head.addr && FarPtr<Block>(end->block).get()) {
    if (end->index == k)
      block = FarPtr<Block>(end->block);
    else if (end->index + 1 == k)
      before = FarPtr<Block>(end->block);
  }
  if (!block && !before) {
    if (ChainCursor<Block> c = chain_seek(head, n); !chain_at_end(c))
      block = c.block;
    else if (n > 0)
      before = chain_seek(head, n - 1).block;
  }
  if (!block && before) block = before->next.get() ? before->next : FarPtr<Block>();
  if (!block) {
    if (n > 0 && !before) return {};  // a damaged chain: shorter than its count
    block = FarPtr<Block>(mem.alloc_zero(sizeof(Block), 1));
    if (!block) return {};
    host_blocks.insert(block.addr);
    if (before)
      before->next = block;
    else
      head = block;
  }
  if (end) *end = {head.addr, block.addr, k};
  return chain_record(ChainCursor<Block>{block, static_cast<std::int32_t>(n % per)});
}

// The address of record i of a list of count records; 0 past its end.
template <typename Block>
std::uint32_t list_record_addr(FarPtr<Block> first, std::int32_t count, std::int32_t i) {
  if (i < 0 || i >= count) return 0;
  return chain_record(chain_seek(first, i)).addr;
}

}  // namespace

template <typename Block>
void Displays::free_host_chain(FarPtr<Block> first) {
  // A module may link a list into a loop or on into blocks of its own: only the
  // host's own blocks go, each once.
  for_each_block(first, [&](FarPtr<Block> b) {
    if (host_blocks_.erase(b.addr)) mem_.free(b.addr);
  });
}

std::int32_t Displays::add_point(Segment& seg, std::int16_t x, std::int16_t y, std::int16_t z) {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  const std::int32_t n = r->npoints;
  if (n < 0 || n == INT32_MAX) return -1;
  FarPtr<DSP_REC> p = append_slot(mem_, host_blocks_, r->points, n, &seg.point_end);
  if (!p) return -1;
  p->dsp_x = x;
  p->dsp_y = y;
  p->dsp_z = z;
  r->npoints = n + 1;
  return n;
}

std::uint32_t Displays::point_addr(const Segment& seg, std::int32_t i) const {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  return list_record_addr(r->points, r->npoints, i);
}

std::uint32_t Displays::add_vector(Segment& seg, std::uint8_t code, std::int32_t point) {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  const std::int32_t n = r->nvectors;
  if (point < 0 || n < 0 || n == INT32_MAX) return 0;
  FarPtr<VEC_ENTRY> e = append_slot(mem_, host_blocks_, r->vectors, n, &seg.vector_end);
  if (!e) return 0;
  e->code = code;
  e->host1 = 0;
  e->point = point;
  r->nvectors = n + 1;
  return e.addr;
}

std::uint32_t Displays::vector_addr(const Segment& seg, std::int32_t i) const {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  return list_record_addr(r->vectors, r->nvectors, i);
}

std::uint32_t Displays::label_addr(const Segment& seg, std::int32_t point) const {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  std::uint32_t hit = 0;
  for_each_record(r->labels, r->nlabels, [&](std::int64_t, FarPtr<LABEL_REC> l) {
    if (!hit && l->point == point) hit = l.addr;
  });
  return hit;
}

std::uint32_t Displays::add_label(Segment& seg, std::uint8_t color, std::int32_t point,
                                  const std::string& text) {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  if (point < 0 || point >= r->npoints) return 0;
  // The text is an ordinary block: a module may free it and hang its own in its place.
  std::uint32_t copy = mem_.alloc(text.size() + 1);
  if (!copy) return 0;
  std::memcpy(mem_.base() + copy, text.c_str(), text.size() + 1);
  // One label a point: a new label replaces the text of the old one.
  if (r->nlabels == 0) seg.label_bound = 0;
  const bool fresh = seg.label_bound >= 0 && point >= seg.label_bound;
  if (std::uint32_t old = fresh ? 0 : label_addr(seg, point)) {
    FarPtr<LABEL_REC> rec(old);
    if (rec->text) mem_.free(rec->text.addr);
    rec->text = FarPtr<char>(copy);
    rec->color = color;
    return old;
  }
  const std::int32_t n = r->nlabels;
  FarPtr<LABEL_REC> rec = append_slot(mem_, host_blocks_, r->labels, n, &seg.label_end);
  if (!rec) {
    mem_.free(copy);
    return 0;
  }
  rec->text = FarPtr<char>(copy);
  rec->color = color;
  rec->point = point;
  r->nlabels = n + 1;
  if (seg.label_bound >= 0) seg.label_bound = std::max(seg.label_bound, point + 1);
  return rec.addr;
}

std::uint32_t Displays::add_marker(Segment& seg, std::uint8_t color, std::int32_t point,
                                   std::uint8_t character) {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  if (point < 0 || point >= r->npoints) return 0;
  const std::int32_t n = r->nmarkers;
  FarPtr<MARKER_REC> m = append_slot(mem_, host_blocks_, r->markers, n, nullptr);
  if (!m) return 0;
  m->point = point;
  m->color = color;
  m->character = character;
  r->nmarkers = n + 1;
  return m.addr;
}

// Drops the labels at points from_point and beyond (all of them for 0), keeping the
// order of the rest.
void Displays::clear_labels(Segment& seg, std::int32_t from_point) {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  seg.label_end = {};  // the chain is freed and built anew
  std::vector<LABEL_REC> keep;
  for_each_record(r->labels, r->nlabels, [&](std::int64_t, FarPtr<LABEL_REC> l) {
    const LABEL_REC rec = *l;
    if (rec.point < from_point)
      keep.push_back(rec);
    else if (rec.text)
      mem_.free(rec.text.addr);  // refused when a module left a foreign pointer
  });
  free_host_chain(r->labels);
  r->labels = {};
  r->nlabels = 0;
  for (const LABEL_REC& rec : keep) {
    // Re-append without copying the text again: the record keeps its own block.
    FarPtr<LABEL_REC> slot = append_slot(mem_, host_blocks_, r->labels, r->nlabels, &seg.label_end);
    if (!slot) break;
    *slot = rec;
    r->nlabels = r->nlabels + 1;
  }
}

void Displays::clear_markers(Segment& seg, std::int32_t from_point) {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  std::vector<MARKER_REC> keep;
  for_each_record(r->markers, r->nmarkers, [&](std::int64_t, FarPtr<MARKER_REC> m) {
    if (m->point < from_point) keep.push_back(*m);
  });
  free_host_chain(r->markers);
  r->markers = {};
  r->nmarkers = 0;
  for (const MARKER_REC& m : keep) add_marker(seg, m.color, m.point, m.character);
}

// Keeps the first count points; labels and markers of the dropped points go with them.
void Displays::cut_points(Segment& seg, std::int32_t count) {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  if (count < 0 || count >= r->npoints) return;
  clear_labels(seg, count);
  clear_markers(seg, count);
  seg.point_end = {};  // blocks behind the kept points are freed
  FarPtr<DSP_BLOCK> b;
  if (count == 0) {
    b = r->points;
    r->points = {};
  } else if (FarPtr<DSP_BLOCK> last = chain_seek(r->points, count - 1).block) {
    // The block of the last point kept ends the list.
    b = last->next;
    last->next = {};
  }
  free_host_chain(b);
  r->npoints = count;
}

}  // namespace molwb
