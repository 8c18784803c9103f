// Requests of the display segments and windows: 5, 20-33, 39, 44-47, 71, 72, 77, and
// 98, which carries a run of 26, 28 and 30 in one round trip.
#include <algorithm>
#include <cstring>

#include "host/core/host_core.h"
#include "host/core/memory/mol_table.h"
#include "host/core/requests/request_table.h"
#include "lib/display_records.h"

namespace molwb {

namespace {

// Requests 26, 28 and 30 once their arguments are read, alone or in a run of 98.
std::int32_t point_request(Displays& d, Segment* seg, std::int16_t x, std::int16_t y,
                           std::int16_t z) {
  return seg ? d.add_point(*seg, x, y, z) : -1;
}

std::uint32_t vector_request(Displays& d, Segment* seg, std::int16_t vcode, std::int32_t point) {
  return seg ? d.add_vector(*seg, static_cast<std::uint8_t>(vcode & 0xFF), point) : 0;
}

std::uint32_t label_request(Displays& d, Segment* seg, std::int16_t color, std::int32_t point,
                            const std::string& text) {
  return seg ? d.add_label(*seg, static_cast<std::uint8_t>(color & 0xFF), point, text) : 0;
}

void add_batch(HostCore& core, RequestArgs& a) {
  Displays& d = core.displays();
  Transcript& transcript = core.transcript();
  // The run is read entry by entry where it lies: each entry is copied out whole
  // (odd addresses included) after its length is checked against the run's.
  const std::uint32_t bytes = a.slot[3];
  const std::uint8_t* run = bytes > 0 ? arena_bytes(a.slot[2], bytes) : nullptr;
  Segment* seg = d.segment_by_handle(a.slot[1]);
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
      transcript.request(entry);
      ok = point_request(d, seg, p.x, p.y, p.z) >= 0;
    } else if (entry == RQ_ADD_VECTOR && left >= sizeof(BATCH_VECTOR)) {
      BATCH_VECTOR v;
      std::memcpy(&v, run + at, sizeof v);
      at += sizeof v;
      transcript.request(entry);
      ok = vector_request(d, seg, v.vcode, v.point) != 0;
    } else if (entry == RQ_ADD_LABEL && left >= sizeof(BATCH_LABEL)) {
      BATCH_LABEL l;
      std::memcpy(&l, run + at, sizeof l);
      known = l.length <= left - sizeof l;  // else the text runs past the run's end
      if (!known) break;
      const char* text = reinterpret_cast<const char*>(run + at + sizeof l);
      at += static_cast<std::uint32_t>(sizeof l + l.length);
      transcript.request(entry);
      const std::size_t length = strnlen(text, std::min<std::size_t>(l.length, kBatchLabelMaxText));
      ok = label_request(d, seg, l.color, l.point, std::string(text, length)) != 0;
    } else {
      known = false;
    }
    if (!ok) break;
  }
  if (!known) transcript.record(json{{"ev", "error"}, {"message", "malformed display run"}});
  a.slot[0] = done;
}

void new_segment(HostCore& core, RequestArgs& a) {
  a.result16(core.displays().new_number(core.mol_ids_for_new_number()));
}

void segment_draw(HostCore& core, RequestArgs& a) {
  a.slot[0] = a.has16(1) ? core.displays().record_for(a.arg16(1)) : 0;
}

void segment_record(HostCore& core, RequestArgs& a) {
  const Segment* seg = a.has16(1) ? core.displays().segment(a.arg16(1)) : nullptr;
  a.slot[0] = seg ? seg->record : 0;
}

void segment_remove(HostCore& core, RequestArgs& a) {
  Displays& d = core.displays();
  if (a.has16(1) && d.segment(a.arg16(1))) {
    d.remove(a.arg16(1));
    a.result16(0);
  } else {
    if (a.has16(1)) d.forget_number(a.arg16(1));
    a.result16(1);
  }
}

void segment_show(HostCore& core, RequestArgs& a) {
  a.result16(core.displays().show(a.arg16(1), a.arg16(2)) ? 0 : 1);
}

void add_point(HostCore& core, RequestArgs& a) {
  Displays& d = core.displays();
  Segment* seg = d.segment_by_handle(a.slot[1]);
  a.result32(a.has16(2) && a.has16(3) && a.has16(4)
                 ? point_request(d, seg, a.arg16(2), a.arg16(3), a.arg16(4))
                 : -1);
}

void point(HostCore& core, RequestArgs& a) {
  Displays& d = core.displays();
  Segment* seg = d.segment_by_handle(a.slot[1]);
  a.slot[0] = seg ? d.point_addr(*seg, a.arg32(2)) : 0;
}

void add_vector(HostCore& core, RequestArgs& a) {
  Displays& d = core.displays();
  Segment* seg = d.segment_by_handle(a.slot[1]);
  a.slot[0] = a.has16(2) ? vector_request(d, seg, a.arg16(2), a.arg32(3)) : 0;
}

void vector(HostCore& core, RequestArgs& a) {
  Displays& d = core.displays();
  Segment* seg = d.segment_by_handle(a.slot[1]);
  a.slot[0] = seg ? d.vector_addr(*seg, a.arg32(2)) : 0;
}

void add_label(HostCore& core, RequestArgs& a) {
  Displays& d = core.displays();
  Segment* seg = d.segment_by_handle(a.slot[1]);
  auto text = text_at(core.memory(), a.slot[4], kBatchLabelMaxText);
  a.slot[0] = text ? label_request(d, seg, a.arg16(2), a.arg32(3), *text) : 0;
}

void label(HostCore& core, RequestArgs& a) {
  Displays& d = core.displays();
  Segment* seg = d.segment_by_handle(a.slot[1]);
  a.slot[0] = seg ? d.label_addr(*seg, a.arg32(2)) : 0;
}

void add_marker(HostCore& core, RequestArgs& a) {
  Displays& d = core.displays();
  Segment* seg = d.segment_by_handle(a.slot[1]);
  a.result32(seg && a.has16(4) ? static_cast<std::int32_t>(d.add_marker(
                                     *seg, static_cast<std::uint8_t>(a.arg16(2) & 0xFF), a.arg32(3),
                                     static_cast<std::uint8_t>(a.arg16(4) & 0xFF)))
                               : 0);
}

void current_window(HostCore& core, RequestArgs& a) {
  a.result16(core.displays().current_window());
}

// Requests 44 and 45: the segment's view transform read into or written from a buffer.
template <bool kWrite>
void view(HostCore& core, RequestArgs& a) {
  Segment* seg = a.has16(1) ? core.displays().segment(a.arg16(1)) : nullptr;
  std::uint8_t* buf = arena_bytes(a.slot[2], sizeof(VIEW_XFORM));
  if (!seg || !buf) {
    a.result16(1);
    return;
  }
  auto* r = FarPtr<SEG_RECORD>(seg->record).get();
  if (kWrite)
    std::memcpy(&r->view, buf, sizeof(VIEW_XFORM));
  else
    std::memcpy(buf, &r->view, sizeof(VIEW_XFORM));
  a.result16(0);
}

void get_current(HostCore& core, RequestArgs& a) {
  RequestArgs::store(a.slot[0], core.displays().current());
}

void set_current(HostCore& core, RequestArgs& a) {
  if (a.has16(1)) core.displays().set_current(a.arg16(1));
}

// Requests 71, 72 and 77: a segment's labels, markers or points from a point on go.
template <int kWhat>
void clear_list(HostCore& core, RequestArgs& a) {
  Displays& d = core.displays();
  Segment* seg = a.has16(1) ? d.segment(a.arg16(1)) : nullptr;
  if (!seg) {
    a.result16(1);
    return;
  }
  if (kWhat == RQ_CLEAR_LABELS)
    d.clear_labels(*seg, 0);
  else if (kWhat == RQ_UNMARK_SEG)
    d.clear_markers(*seg, 0);
  else
    d.cut_points(*seg, a.arg32(2));
  a.result16(0);
}

}  // namespace

void add_display_requests(RequestTable& t) {
  constexpr RequestKind kTables = RequestKind::ChangesDisplays;
  t.add(RQ_NEW_SEG, new_segment, RequestKind::MakesSegments);
  t.add(RQ_SEG_DRAW, segment_draw, RequestKind::MakesSegments);
  t.add(RQ_SEG_RECORD, segment_record);
  t.add(RQ_SEG_REMOVE, segment_remove, kTables);
  t.add(RQ_SEG_SHOW, segment_show, kTables);
  t.add(RQ_ADD_POINT, add_point);
  t.add(RQ_POINT, point);
  t.add(RQ_ADD_VECTOR, add_vector);
  t.add(RQ_VECTOR, vector);
  t.add(RQ_ADD_LABEL, add_label);
  t.add(RQ_LABEL, label);
  t.add(RQ_ADD_MARKER, add_marker);
  t.add(RQ_CUR_WINDOW, current_window);
  t.add(RQ_GET_VIEW, view<false>);
  t.add(RQ_SET_VIEW, view<true>);
  t.add(RQ_GET_CUR_SEG, get_current);
  t.add(RQ_SET_CUR_SEG, set_current, kTables);
  t.add(RQ_CLEAR_LABELS, clear_list<RQ_CLEAR_LABELS>);
  t.add(RQ_UNMARK_SEG, clear_list<RQ_UNMARK_SEG>);
  t.add(RQ_SEG_CUT, clear_list<RQ_SEG_CUT>);
  t.add(RQ_ADD_BATCH, add_batch);
}

}  // namespace molwb
