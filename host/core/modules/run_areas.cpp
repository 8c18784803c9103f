// The host memory a module run gets: its channel and request area in one block (the
// channel's control word on the line where the request area starts) and the module's
// data area, released at the run's end; a host on a session file remembers the run's
// process.
#include <cstring>

#include "host/core/host_core.h"
#include "host/core/memory/mass_numbers.h"
#include "host/core/modules/live_modules.h"
#include "host/core/modules/scratch_molecules.h"
#include "lib/channel.h"

namespace molwb {

RunAreas HostCore::begin_run() {
  constexpr std::uint32_t kLine = kChannelAlign;
  RunAreas r;
  // Only the channel is cleared: a request builds what it sends, and clearing both
  // areas' 128 KiB (and faulting in their pages) would cost every run more than the
  // rest of its host-side start.
  r.block = mem_->alloc(kRequestAreaSize + kLine);
  r.data_area = mem_->alloc(kDataAreaSize);
  r.data_size = r.data_area ? kDataAreaSize : 0;
  if (r.block) {
    r.channel = (r.block + kLine - 1) & ~(kLine - 1);
    std::memset(arena_bytes(r.channel, sizeof(HostChannel)), 0, sizeof(HostChannel));
    r.request_area = r.channel + sizeof(HostChannel);
    r.request_size = kRequestAreaSize - static_cast<std::uint32_t>(sizeof(HostChannel));
  }
  r.headers_before = listed_headers(*this);
  runs_.push_back(r);
  persist();
  return r;
}

void HostCore::end_run(const RunAreas& r) {
  transcript_.end_text_run();
  for (const RunAreas& x : runs_)
    if (x.block == r.block && x.data_area == r.data_area) live_modules::ended(x.pid);
  for (std::uint32_t a : {r.block, r.data_area})
    if (a) mem_->free(a);
  std::erase_if(
      runs_, [&](const RunAreas& x) { return x.block == r.block && x.data_area == r.data_area; });
  // A run that crashed or was killed may have left the table half changed.
  mend_mol_table();
  mend_mass_numbers(*mem_, comm_);
  if (runs_.empty()) release_unused_numbers();
  persist();
}

void HostCore::run_started(const RunAreas& areas, std::int32_t pid) {
  for (RunAreas& r : runs_)
    if (r.block == areas.block && r.data_area == areas.data_area) r.pid = pid;
  live_modules::started(pid);
  persist();
}

}  // namespace molwb
