// The molecules a module run changed through the library's writing calls (made,
// deleted, records appended or taken out), listed in the run's area for the host: after
// a run that ends by itself the host checks only those entries of the molecule table,
// where a run cut short has the whole table checked. A full list stands for "all".
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/far_ptr.h"

namespace molwb {

struct __attribute__((packed)) RUN_TOUCHED {
  static constexpr std::uint32_t kRoom = 254;
  // Entries listed; above kRoom the run changed more than the list holds.
  std::uint32_t count;
  // Nonzero once the run added a block to the table's chain or freed one.
  std::uint32_t table_changed;
  // The molecule-table entries (addresses of their header pointers) changed.
  std::uint32_t entry[kRoom];
};
static_assert(sizeof(RUN_TOUCHED) == 1024);
static_assert(offsetof(RUN_TOUCHED, table_changed) == 4 && offsetof(RUN_TOUCHED, entry) == 8);

// Lists the table entry at this address in the run's record (none outside a host
// run); before the change it is for, so that a change cut short is listed.
void note_touched_entry(std::uint32_t entry);
// The run adds a block to the table's chain or frees one.
void note_table_changed();

}  // namespace molwb
