#include "lib/run_touched.h"

#include "lib/transport.h"

namespace molwb {

namespace {

RUN_TOUCHED* run_record() {
  const std::uint32_t at = module_link().touched;
  return at ? FarPtr<RUN_TOUCHED>(at).get() : nullptr;
}

// Where the last entry listed stands, so that a LOAD's thousands of appends to one
// molecule do not each look through the list. Checked before use: a later run's
// record may lie at the same address.
std::uint32_t g_last_index = 0;

}  // namespace

void note_touched_entry(std::uint32_t entry) {
  RUN_TOUCHED* r = run_record();
  if (!r || entry == 0) return;
  const std::uint32_t n = r->count;
  if (n > RUN_TOUCHED::kRoom) return;
  if (g_last_index < n && r->entry[g_last_index] == entry) return;
  for (std::uint32_t i = 0; i < n; ++i)
    if (r->entry[i] == entry) {
      g_last_index = i;
      return;
    }
  if (n < RUN_TOUCHED::kRoom) {
    r->entry[n] = entry;
    g_last_index = n;
  }
  // One past the room: the list overflowed and stands for every entry.
  r->count = n + 1;
}

void note_table_changed() {
  if (RUN_TOUCHED* r = run_record()) r->table_changed = 1;
}

}  // namespace molwb
