// Requests of host memory: the allocator (1-3), the host's own records (17, 62) and
// the formal charges of its atom table (104) and the crystal cells kept beside the
// molecules (110).
#include "host/core/host_core.h"
#include "host/core/memory/cell_table.h"
#include "host/core/memory/mass_numbers.h"
#include "host/core/memory/table_blocks.h"
#include "host/core/requests/request_table.h"

namespace molwb {

namespace {

void alloc(HostCore& core, RequestArgs& a) {
  a.slot[0] = a.has16(1) && a.arg16(1) >= 0
                  ? core.memory().alloc(static_cast<std::uint64_t>(a.arg16(1)))
                  : 0;
  if (!a.slot[0]) core.note_refused_alloc();
  core.runs().allocated(a.slot[0]);
}

void alloc_zero(HostCore& core, RequestArgs& a) {
  a.slot[0] = a.has16(1) && a.has16(2) ? core.memory().alloc_zero(a.arg16(1), a.arg16(2)) : 0;
  if (!a.slot[0]) core.note_refused_alloc();
  core.runs().allocated(a.slot[0]);
}

void free_block(HostCore& core, RequestArgs& a) {
  // The host's own records are not the modules' to free, nor the areas of a run,
  // which the host frees when the run ends.
  const std::uint32_t b = a.slot[1];
  const bool own = b == core.comm_addr() || b == core.window_info() ||
                   core.host_blocks().count(b) ||
                   (b != 0 && b == mass_table_block(core.memory(), core.comm_addr())) ||
                   is_cell_block(core.memory(), core.comm_addr(), b) || core.runs().holds(b) ||
                   held_by_host_tables(core.memory(), core.comm_addr(), b);
  a.result16(!own && core.memory().free(b) ? 1 : 0);
}

// Slot 1 the molecule id by value, slot 2 the record, slot 3 its length by value.
void set_cell(HostCore& core, RequestArgs& a) {
  const auto mol = static_cast<std::int16_t>(a.slot[1]);
  a.result16(keep_cell(core.memory(), core.comm_addr(), mol, a.slot[2], a.slot[3]) ? 0 : -1);
}

void window_info(HostCore& core, RequestArgs& a) {
  a.slot[0] = core.window_info();
}

void comm_area(HostCore& core, RequestArgs& a) {
  a.slot[0] = core.comm_addr();
}

void set_charge(HostCore& core, RequestArgs& a) {
  a.result16(0);
  if (!a.has16(1) || !a.has16(2) || !a.has16(3)) return;
  a.result16(set_formal_charge(core.memory(), core.comm_addr(), a.arg16(1), a.arg16(2), a.arg16(3))
                 ? 1
                 : 0);
}

}  // namespace

void add_memory_requests(RequestTable& t) {
  t.add(RQ_ALLOC, alloc);
  t.add(RQ_ALLOC_ZERO, alloc_zero);
  t.add(RQ_FREE, free_block);
  t.add(RQ_WINDOW_INFO, window_info);
  t.add(RQ_COMM_AREA, comm_area);
  t.add(RQ_SET_CHARGE, set_charge, RequestKind::ChangesTables);
  t.add(RQ_SET_CELL, set_cell);
}

}  // namespace molwb
