// Display segments in host memory and the two windows that show them: each segment's
// record (also its handle) with its point, vector, label and marker lists, the numbers
// handed out (shared with molecule ids), the windows' sets and the current segment.
// The requests that build and change them are answered in requests/display_requests.cpp.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "host/core/memory/host_memory.h"
#include "lib/far_ptr.h"

namespace molwb {

// A display segment: its record in host memory (also its handle) holds every list.
struct Segment {
  Segment() = default;
  Segment(std::int16_t n, std::uint32_t rec) : number(n), record(rec) {}

  std::int16_t number = 0;
  std::uint32_t record = 0;
  // Every label of the segment is at a point below this, so that add_label need not
  // search for one to replace; -1 when not known (a segment read back from memory).
  std::int32_t label_bound = -1;
  // The block of the last append to a list whose chain starts at `first` (block
  // `index`), so that a crystal's thousands of appends do not walk the chain each.
  struct ChainEnd {
    std::uint32_t first = 0;
    std::uint32_t block = 0;
    std::int64_t index = -1;
  };
  ChainEnd point_end, vector_end, label_end;
};

class Displays {
 public:
  // The segments' blocks go into host_blocks, the host's own that modules may not free.
  Displays(HostMemory& mem, std::set<std::uint32_t>& host_blocks)
      : mem_(mem), host_blocks_(host_blocks) {}

  const std::map<std::int16_t, Segment>& segments() const { return segments_; }
  Segment* segment(std::int16_t number);
  const Segment* segment(std::int16_t number) const;
  Segment* segment_by_handle(std::uint32_t handle);

  // A new segment number (request 5), not a segment's nor one of the molecule ids;
  // 0 when every number is taken.
  std::int16_t new_number(const std::bitset<32768>& mol_ids);
  // Forgets the numbers handed out that name neither a segment nor a molecule now.
  void release_unused_numbers(const std::bitset<32768>& mol_ids);
  // The same, done as new_number comes to each number (the numbers handed out by then
  // that name nothing then go): it costs no walk of the molecules when a module ends.
  void release_unused_numbers_later();
  void forget_number(std::int16_t number) { numbers_in_use_.erase(number); }
  // The record of segment number, made when there is none yet (request 20); 0 for a
  // number below 1 or when memory is short.
  std::uint32_t record_for(std::int16_t number);
  void remove(std::int16_t number);

  // Windows 1 (main) and 2 (small).
  const std::set<std::int16_t>& window_segments(int window) const {
    return windows_[window == 1 ? 1 : 0];
  }
  // Shows segment n in window 1 or 2 (request 24); false when there is no such segment.
  bool show(int window, std::int16_t n);
  std::int16_t current() const { return cur_seg_; }
  void set_current(std::int16_t n) { cur_seg_ = n; }
  // The window of request 39: that of the current segment, else the main window.
  std::int16_t current_window() const;

  // The lists of a segment (segment_lists.cpp). Appends answer -1 or 0 on failure, as
  // their requests do.
  std::int32_t add_point(Segment& seg, std::int16_t x, std::int16_t y, std::int16_t z);
  std::uint32_t point_addr(const Segment& seg, std::int32_t index) const;
  std::uint32_t add_vector(Segment& seg, std::uint8_t code, std::int32_t point);
  std::uint32_t vector_addr(const Segment& seg, std::int32_t index) const;
  std::uint32_t add_label(Segment& seg, std::uint8_t color, std::int32_t point,
                          const std::string& text);
  std::uint32_t label_addr(const Segment& seg, std::int32_t point) const;
  std::uint32_t add_marker(Segment& seg, std::uint8_t color, std::int32_t point,
                           std::uint8_t character);
  void clear_labels(Segment& seg, std::int32_t from_point);
  void clear_markers(Segment& seg, std::int32_t from_point);
  void cut_points(Segment& seg, std::int32_t count);

  // The segments and windows as saved (undo, the session file).
  struct Table {
    std::map<std::int16_t, Segment> segments;
    std::set<std::int16_t> main, small;
    std::set<std::int16_t> numbers;
    std::int16_t next = 1;
    std::int16_t current = 0;
  };
  Table table() const;
  void restore(Table t);
  // The table's numbers in use and the next one, as table() has them (without a copy).
  const std::set<std::int16_t>& numbers_in_use() const { return numbers_in_use_; }
  std::int16_t next_number() const { return next_seg_; }
  // True when every block the segment record's lists lead to is live.
  bool chains_live(std::uint32_t record) const;
  // Every block of the segments the host allocated, records and list blocks.
  std::set<std::uint32_t> own_blocks() const;

 private:
  // Frees the blocks of a segment list that are the host's own.
  template <typename Block>
  void free_host_chain(FarPtr<Block> first);

  HostMemory& mem_;
  std::set<std::uint32_t>& host_blocks_;
  std::map<std::int16_t, Segment> segments_;
  std::map<std::uint32_t, std::int16_t> segment_of_record_;
  std::set<std::int16_t> numbers_in_use_;
  // Since release_unused_numbers_later: whether it was asked, and the numbers handed
  // out after it, which stay taken until it is asked again.
  bool release_due_ = false;
  std::set<std::int16_t> handed_since_release_;
  std::int16_t next_seg_ = 1;
  std::set<std::int16_t> windows_[2];  // [1]: main, [0]: small
  std::int16_t cur_seg_ = 0;
};

}  // namespace molwb
