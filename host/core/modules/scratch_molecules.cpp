#include "host/core/modules/scratch_molecules.h"

#include <algorithm>

#include "host/core/host_core.h"
#include "host/core/memory/mass_numbers.h"
#include "host/core/modules/in_process.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/runtime.h"

namespace molwb {

std::vector<std::uint32_t> listed_headers(HostCore& core) {
  std::vector<std::uint32_t> out;
  const COMM_AREA* c = core.comm();
  if (!c) return out;
  std::size_t left = core.memory().live_blocks();
  for (FarPtr<MOL_TABLE> t = c->mol_table; t && t.get() && left > 0; t = t->next, --left)
    for (const FarPtr<MOL_HDR>& e : t->entry)
      if (!e.null()) out.push_back(e.addr);
  return out;
}

int remove_scratch_molecules(HostCore& core, std::vector<std::uint32_t> before) {
  std::sort(before.begin(), before.end());
  std::vector<std::int16_t> ids;
  for (std::uint32_t h : listed_headers(core)) {
    if (std::binary_search(before.begin(), before.end(), h)) continue;
    const MOL_HDR* hdr = FarPtr<MOL_HDR>(h).get();
    if (hdr && hdr->dsp_mode != 1 && hdr->id > 0) ids.push_back(hdr->id);
  }
  if (ids.empty()) return 0;
  InProcessHost link(core);
  if (!link.linked() || !PC_GET_COMM_PTR(nullptr)) return 0;
  int removed = 0;
  for (std::int16_t id : ids) {
    FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
    if (!hdr) continue;
    if (hdr->seg != 0) HOST_SEG_REMOVE(hdr->seg);
    set_mass_numbers(core.memory(), core.comm_addr(), id, {});
    if (FarPtr<char> name = hdr->name) {
      hdr->name = {};
      HOST_FREE(name.as<void>());
    }
    removed += PC_MOL_DELETE(id) ? 1 : 0;
  }
  utl_error_reset();
  return removed;
}

}  // namespace molwb
