// Display segments in host memory: the segment record with its point, vector, label
// and marker lists, the windows that show segments, the current segment and the
// requests that build and change them (5, 7, 20-33, 39, 44, 45, 71, 72, 77, and 98,
// which carries a run of 26, 28 and 30 in one round trip).
#include <algorithm>
#include <cstring>

#include "host/core/host_core.h"
#include "lib/block_chain.h"
#include "lib/display_records.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"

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

std::bitset<32768> HostCore::mol_ids() const {
  std::bitset<32768> ids;
  if (COMM_AREA* c = comm()) {
    std::int64_t left = chain_block_bound<MOL_TABLE>();
    for (FarPtr<MOL_TABLE> t = c->mol_table; t.get() && left-- > 0; t = chain_link(t))
      for (auto& e : t->entry)
        if (auto* h = e.get(); h && h->id > 0) ids.set(static_cast<std::size_t>(h->id));
  }
  return ids;
}

void HostCore::release_unused_numbers() {
  const std::bitset<32768> ids = mol_ids();
  std::erase_if(numbers_in_use_, [&](std::int16_t n) {
    return !segments_.count(n) && !(n > 0 && ids.test(static_cast<std::size_t>(n)));
  });
}

std::int16_t HostCore::new_segment_number() {
  const bool own_run = !runs_.empty() && std::all_of(runs_.begin(), runs_.end(),
                                                     [](const RunAreas& r) { return r.pid == 0; });
  if (!own_run || !run_ids_known_) {
    run_ids_ = mol_ids();
    run_ids_known_ = own_run;
  }
  const std::bitset<32768>& ids = run_ids_;
  // Numbers go round: one given back (its molecule deleted, its segment removed) is
  // handed out again after the others. When every number is taken, those handed out
  // that name nothing now are given back at once.
  for (int round = 0; round < 2; ++round) {
    for (int tries = 0; tries < 32767; ++tries) {
      std::int16_t n = next_seg_;
      next_seg_ =
          static_cast<std::int16_t>(next_seg_ >= 32767 || next_seg_ < 1 ? 1 : next_seg_ + 1);
      if (!segments_.count(n) && !(n > 0 && ids.test(static_cast<std::size_t>(n))) &&
          !numbers_in_use_.count(n)) {
        numbers_in_use_.insert(n);
        return n;
      }
    }
    release_unused_numbers();
  }
  return 0;
}

Segment* HostCore::segment(std::int16_t number) {
  auto it = segments_.find(number);
  return it == segments_.end() ? nullptr : &it->second;
}

const Segment* HostCore::segment(std::int16_t number) const {
  auto it = segments_.find(number);
  return it == segments_.end() ? nullptr : &it->second;
}

Segment* HostCore::segment_by_handle(std::uint32_t handle) {
  auto it = segment_of_record_.find(handle);
  return it == segment_of_record_.end() ? nullptr : segment(it->second);
}

std::uint32_t HostCore::segment_record(std::int16_t number) {
  if (number <= 0) return 0;
  if (Segment* s = segment(number)) return s->record;
  std::uint32_t rec = mem_->alloc_zero(sizeof(SEG_RECORD), 1);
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
void HostCore::free_host_chain(FarPtr<Block> first) {
  // A module may link a list into a loop or on into blocks of its own: only the
  // host's own blocks go, each once.
  for_each_block(first, [&](FarPtr<Block> b) {
    if (host_blocks_.erase(b.addr)) mem_->free(b.addr);
  });
}

void HostCore::remove_segment(std::int16_t number) {
  Segment* s = segment(number);
  if (!s) return;
  clear_labels(*s, 0);
  clear_markers(*s, 0);
  auto* r = FarPtr<SEG_RECORD>(s->record).get();
  free_host_chain(r->points);
  free_host_chain(r->vectors);
  host_blocks_.erase(s->record);
  mem_->free(s->record);
  segment_of_record_.erase(s->record);
  segments_.erase(number);
  numbers_in_use_.erase(number);
  for (auto& w : windows_) w.erase(number);
  if (cur_seg_ == number) cur_seg_ = 0;
}

bool HostCore::show_segment(int window, std::int16_t n) {
  Segment* seg = segment(n);
  if ((window != 1 && window != 2) || !seg) return false;
  windows_[window == 1 ? 1 : 0].insert(n);
  windows_[window == 1 ? 0 : 1].erase(n);
  FarPtr<SEG_RECORD>(seg->record)->window = static_cast<std::int16_t>(window);
  return true;
}

std::int16_t HostCore::current_window() const {
  if (cur_seg_ && windows_[0].count(cur_seg_)) return 2;
  return 1;
}

// ---------------------------------------------------------------- lists

std::int32_t HostCore::add_point(Segment& seg, std::int16_t x, std::int16_t y, std::int16_t z) {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  const std::int32_t n = r->npoints;
  if (n < 0 || n == INT32_MAX) return -1;
  FarPtr<DSP_REC> p = append_slot(*mem_, host_blocks_, r->points, n, &seg.point_end);
  if (!p) return -1;
  p->dsp_x = x;
  p->dsp_y = y;
  p->dsp_z = z;
  r->npoints = n + 1;
  return n;
}

std::uint32_t HostCore::point_addr(const Segment& seg, std::int32_t i) const {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  return list_record_addr(r->points, r->npoints, i);
}

std::uint32_t HostCore::add_vector(Segment& seg, std::uint8_t code, std::int32_t point) {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  const std::int32_t n = r->nvectors;
  if (point < 0 || n < 0 || n == INT32_MAX) return 0;
  FarPtr<VEC_ENTRY> e = append_slot(*mem_, host_blocks_, r->vectors, n, &seg.vector_end);
  if (!e) return 0;
  e->code = code;
  e->host1 = 0;
  e->point = point;
  r->nvectors = n + 1;
  return e.addr;
}

std::uint32_t HostCore::vector_addr(const Segment& seg, std::int32_t i) const {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  return list_record_addr(r->vectors, r->nvectors, i);
}

std::uint32_t HostCore::label_addr(const Segment& seg, std::int32_t point) const {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  std::uint32_t hit = 0;
  for_each_record(r->labels, r->nlabels, [&](std::int64_t, FarPtr<LABEL_REC> l) {
    if (!hit && l->point == point) hit = l.addr;
  });
  return hit;
}

std::uint32_t HostCore::add_label(Segment& seg, std::uint8_t color, std::int32_t point,
                                  const std::string& text) {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  if (point < 0 || point >= r->npoints) return 0;
  // The text is an ordinary block: a module may free it and hang its own in its place.
  std::uint32_t copy = mem_->alloc(text.size() + 1);
  if (!copy) return 0;
  std::memcpy(mem_->base() + copy, text.c_str(), text.size() + 1);
  // One label a point: a new label replaces the text of the old one.
  if (r->nlabels == 0) seg.label_bound = 0;
  const bool fresh = seg.label_bound >= 0 && point >= seg.label_bound;
  if (std::uint32_t old = fresh ? 0 : label_addr(seg, point)) {
    FarPtr<LABEL_REC> rec(old);
    if (rec->text) mem_->free(rec->text.addr);
    rec->text = FarPtr<char>(copy);
    rec->color = color;
    return old;
  }
  const std::int32_t n = r->nlabels;
  FarPtr<LABEL_REC> rec = append_slot(*mem_, host_blocks_, r->labels, n, &seg.label_end);
  if (!rec) {
    mem_->free(copy);
    return 0;
  }
  rec->text = FarPtr<char>(copy);
  rec->color = color;
  rec->point = point;
  r->nlabels = n + 1;
  if (seg.label_bound >= 0) seg.label_bound = std::max(seg.label_bound, point + 1);
  return rec.addr;
}

std::uint32_t HostCore::add_marker(Segment& seg, std::uint8_t color, std::int32_t point,
                                   std::uint8_t character) {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  if (point < 0 || point >= r->npoints) return 0;
  const std::int32_t n = r->nmarkers;
  FarPtr<MARKER_REC> m = append_slot(*mem_, host_blocks_, r->markers, n, nullptr);
  if (!m) return 0;
  m->point = point;
  m->color = color;
  m->character = character;
  r->nmarkers = n + 1;
  return m.addr;
}

// Drops the labels at points from_point and beyond (all of them for 0), keeping the
// order of the rest.
void HostCore::clear_labels(Segment& seg, std::int32_t from_point) {
  auto* r = FarPtr<SEG_RECORD>(seg.record).get();
  seg.label_end = {};  // the chain is freed and built anew
  std::vector<LABEL_REC> keep;
  for_each_record(r->labels, r->nlabels, [&](std::int64_t, FarPtr<LABEL_REC> l) {
    const LABEL_REC rec = *l;
    if (rec.point < from_point)
      keep.push_back(rec);
    else if (rec.text)
      mem_->free(rec.text.addr);  // refused when a module left a foreign pointer
  });
  free_host_chain(r->labels);
  r->labels = {};
  r->nlabels = 0;
  for (const LABEL_REC& rec : keep) {
    // Re-append without copying the text again: the record keeps its own block.
    FarPtr<LABEL_REC> slot =
        append_slot(*mem_, host_blocks_, r->labels, r->nlabels, &seg.label_end);
    if (!slot) break;
    *slot = rec;
    r->nlabels = r->nlabels + 1;
  }
}

void HostCore::clear_markers(Segment& seg, std::int32_t from_point) {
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
void HostCore::cut_points(Segment& seg, std::int32_t count) {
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

// ---------------------------------------------------------------- requests

bool HostCore::answer_display(std::int16_t code, std::uint32_t* s) {
  auto arg16 = [&](int k, std::int16_t dflt = 0) {
    return load<std::int16_t>(s[k]).value_or(dflt);
  };
  auto has16 = [&](int k) { return load<std::int16_t>(s[k]).has_value(); };
  auto arg32 = [&](int k, std::int32_t dflt = -1) {
    return load<std::int32_t>(s[k]).value_or(dflt);
  };
  auto result16 = [&](std::int16_t v) { reply16(s[0], v); };
  auto result32 = [&](std::int32_t v) { store<std::int32_t>(s[0], v); };

  // Requests 26, 28 and 30 once their arguments are read, alone or in a run of 98.
  auto point_request = [&](Segment* seg, std::int16_t x, std::int16_t y, std::int16_t z) {
    return seg ? add_point(*seg, x, y, z) : -1;
  };
  auto vector_request = [&](Segment* seg, std::int16_t vcode, std::int32_t point) {
    return seg ? add_vector(*seg, static_cast<std::uint8_t>(vcode & 0xFF), point) : 0;
  };
  auto label_request = [&](Segment* seg, std::int16_t color, std::int32_t point,
                           const std::string& text) {
    return seg ? add_label(*seg, static_cast<std::uint8_t>(color & 0xFF), point, text) : 0;
  };

  switch (code) {
    case RQ_ADD_BATCH: {
      // The run is read entry by entry where it lies: each entry is copied out whole
      // (odd addresses included) after its length is checked against the run's.
      const std::uint32_t bytes = s[3];
      const std::uint8_t* run = bytes > 0 ? arena_bytes(s[2], bytes) : nullptr;
      Segment* seg = segment_by_handle(s[1]);
      std::uint32_t done = 0;
      // False when the run left host memory or held an entry of no known request.
      bool known = bytes == 0 || run;
      for (std::uint32_t at = 0; run && at < bytes; ++done) {
        const std::uint32_t left = bytes - at;
        std::int16_t entry = 0;
        if (left >= sizeof entry) std::memcpy(&entry, run + at, sizeof entry);
        bool ok = false;
        if (entry == RQ_ADD_POINT && left >= sizeof(BATCH_POINT)) {
          BATCH_POINT p;
          std::memcpy(&p, run + at, sizeof p);
          at += sizeof p;
          transcript_.request(entry);
          ok = point_request(seg, p.x, p.y, p.z) >= 0;
        } else if (entry == RQ_ADD_VECTOR && left >= sizeof(BATCH_VECTOR)) {
          BATCH_VECTOR v;
          std::memcpy(&v, run + at, sizeof v);
          at += sizeof v;
          transcript_.request(entry);
          ok = vector_request(seg, v.vcode, v.point) != 0;
        } else if (entry == RQ_ADD_LABEL && left >= sizeof(BATCH_LABEL)) {
          BATCH_LABEL l;
          std::memcpy(&l, run + at, sizeof l);
          known = l.length <= left - sizeof l;  // else the text runs past the run's end
          if (!known) break;
          const char* text = reinterpret_cast<const char*>(run + at + sizeof l);
          at += static_cast<std::uint32_t>(sizeof l + l.length);
          transcript_.request(entry);
          ok = label_request(seg, l.color, l.point,
                             std::string(text, strnlen(text, std::min<std::size_t>(
                                                                 l.length, kBatchLabelMaxText)))) !=
               0;
        } else {
          known = false;
        }
        if (!ok) break;
      }
      if (!known) transcript_.record(json{{"ev", "error"}, {"message", "malformed display run"}});
      s[0] = done;
      return true;
    }
    case RQ_NEW_SEG:
      result16(new_segment_number());
      return true;
    case RQ_SEG_DRAW:
      s[0] = has16(1) ? segment_record(arg16(1)) : 0;
      return true;
    case RQ_SEG_RECORD: {
      const Segment* seg = has16(1) ? segment(arg16(1)) : nullptr;
      s[0] = seg ? seg->record : 0;
      return true;
    }
    case RQ_SEG_REMOVE:
      if (has16(1) && segment(arg16(1))) {
        remove_segment(arg16(1));
        result16(0);
      } else {
        if (has16(1)) numbers_in_use_.erase(arg16(1));
        result16(1);
      }
      return true;
    case RQ_SEG_SHOW:
      result16(show_segment(arg16(1), arg16(2)) ? 0 : 1);
      return true;
    case RQ_ADD_POINT: {
      Segment* seg = segment_by_handle(s[1]);
      result32(has16(2) && has16(3) && has16(4) ? point_request(seg, arg16(2), arg16(3), arg16(4))
                                                : -1);
      return true;
    }
    case RQ_POINT: {
      Segment* seg = segment_by_handle(s[1]);
      s[0] = seg ? point_addr(*seg, arg32(2)) : 0;
      return true;
    }
    case RQ_ADD_VECTOR: {
      Segment* seg = segment_by_handle(s[1]);
      s[0] = has16(2) ? vector_request(seg, arg16(2), arg32(3)) : 0;
      return true;
    }
    case RQ_VECTOR: {
      Segment* seg = segment_by_handle(s[1]);
      s[0] = seg ? vector_addr(*seg, arg32(2)) : 0;
      return true;
    }
    case RQ_ADD_LABEL: {
      Segment* seg = segment_by_handle(s[1]);
      auto text = text_at(s[4], kBatchLabelMaxText);
      s[0] = text ? label_request(seg, arg16(2), arg32(3), *text) : 0;
      return true;
    }
    case RQ_LABEL: {
      Segment* seg = segment_by_handle(s[1]);
      s[0] = seg ? label_addr(*seg, arg32(2)) : 0;
      return true;
    }
    case RQ_ADD_MARKER: {
      Segment* seg = segment_by_handle(s[1]);
      result32(seg && has16(4) ? static_cast<std::int32_t>(add_marker(
                                     *seg, static_cast<std::uint8_t>(arg16(2) & 0xFF), arg32(3),
                                     static_cast<std::uint8_t>(arg16(4) & 0xFF)))
                               : 0);
      return true;
    }
    case RQ_CUR_WINDOW:
      result16(current_window());
      return true;
    case RQ_GET_VIEW:
    case RQ_SET_VIEW: {
      Segment* seg = has16(1) ? segment(arg16(1)) : nullptr;
      std::uint8_t* buf = arena_bytes(s[2], sizeof(VIEW_XFORM));
      if (!seg || !buf) {
        result16(1);
        return true;
      }
      auto* r = FarPtr<SEG_RECORD>(seg->record).get();
      if (code == RQ_GET_VIEW)
        std::memcpy(buf, &r->view, sizeof(VIEW_XFORM));
      else
        std::memcpy(&r->view, buf, sizeof(VIEW_XFORM));
      result16(0);
      return true;
    }
    case RQ_71:  // a fresh set of labels follows: the old ones go
    case RQ_UNMARK_SEG:
    case RQ_SEG_CUT: {
      Segment* seg = has16(1) ? segment(arg16(1)) : nullptr;
      if (!seg) {
        result16(1);
        return true;
      }
      if (code == RQ_71)
        clear_labels(*seg, 0);
      else if (code == RQ_UNMARK_SEG)
        clear_markers(*seg, 0);
      else
        cut_points(*seg, arg32(2));
      result16(0);
      return true;
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------- dumps

json HostCore::dump_segment(const Segment& seg) const {
  const SEG_RECORD* r = FarPtr<SEG_RECORD>(seg.record).get();
  return json{{"seg", seg.number},
              {"window", std::int16_t{r->window}},
              {"points", std::int32_t{r->npoints}},
              {"vectors", std::int32_t{r->nvectors}},
              {"labels", std::int32_t{r->nlabels}},
              {"markers", std::int32_t{r->nmarkers}},
              {"translation",
               {std::int16_t{r->view.word[18]}, std::int16_t{r->view.word[19]},
                std::int16_t{r->view.word[20]}}}};
}

json HostCore::dump_drawing(std::int16_t n) const {
  const Segment* seg = segment(n);
  if (!seg) return json{{"seg", n}, {"error", "no such segment"}};
  const SEG_RECORD* r = FarPtr<SEG_RECORD>(seg->record).get();
  const VIEW_XFORM view = r->view;
  json rot = json::array(), shift = json::array();
  for (int k = 0; k < 9; ++k) rot.push_back(view_term(view, k));
  for (int k = 18; k < 21; ++k) shift.push_back(view.word[k]);
  json points = json::array(), vectors = json::array(), labels = json::array(),
       markers = json::array();
  for_each_record(r->points, r->npoints, [&](std::int64_t, FarPtr<DSP_REC> rec) {
    const DSP_REC p = *rec;
    points.push_back({p.dsp_x, p.dsp_y, p.dsp_z});
  });
  for_each_record(r->vectors, r->nvectors, [&](std::int64_t, FarPtr<VEC_ENTRY> rec) {
    const VEC_ENTRY e = *rec;
    vectors.push_back({e.code, std::int32_t{e.point}});
  });
  for_each_record(r->labels, r->nlabels, [&](std::int64_t, FarPtr<LABEL_REC> rec) {
    const LABEL_REC l = *rec;
    labels.push_back({std::int32_t{l.point}, text_at(l.text.addr, 256).value_or(""), l.color});
  });
  for_each_record(r->markers, r->nmarkers, [&](std::int64_t, FarPtr<MARKER_REC> rec) {
    const MARKER_REC m = *rec;
    markers.push_back(
        {std::int32_t{m.point}, std::string(1, static_cast<char>(m.character)), m.color});
  });
  return json{{"seg", n},         {"window", std::int16_t{r->window}},
              {"rotation", rot},  {"translation", shift},
              {"points", points}, {"vectors", vectors},
              {"labels", labels}, {"markers", markers}};
}

json HostCore::dump_labels(std::uint32_t hdr_addr) const {
  const MOL_HDR* h = FarPtr<MOL_HDR>(hdr_addr).get();
  json labels = json::array(), markers = json::array();
  if (!h) return json{{"ev", "labels"}, {"error", "no such molecule"}};
  json rec{{"ev", "labels"}, {"mol", h->id}, {"seg", h->seg}};
  if (const Segment* seg = segment(h->seg)) {
    const SEG_RECORD* r = FarPtr<SEG_RECORD>(seg->record).get();
    for_each_record(r->labels, r->nlabels, [&](std::int64_t, FarPtr<LABEL_REC> entry) {
      const LABEL_REC l = *entry;
      labels.push_back(json{{"point", std::int32_t{l.point}},
                            {"text", text_at(l.text.addr, 256).value_or("")},
                            {"color", std::uint8_t{l.color}}});
    });
    for_each_record(r->markers, r->nmarkers, [&](std::int64_t, FarPtr<MARKER_REC> entry) {
      const MARKER_REC m = *entry;
      markers.push_back(json{{"point", std::int32_t{m.point}},
                             {"char", std::string(1, static_cast<char>(m.character))},
                             {"color", std::uint8_t{m.color}}});
    });
  }
  rec["labels"] = labels;
  rec["markers"] = markers;
  return rec;
}

}  // namespace molwb
