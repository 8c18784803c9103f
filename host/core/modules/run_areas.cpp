// The host memory a module run gets: its channel and request area in one block (the
// channel's control word on the line where the request area starts) and the module's
// data area, released at the run's end; a host on a session file remembers the run's
// process.
#include <cstring>

#include "host/core/host_core.h"
#include "host/core/memory/mass_numbers.h"
#include "host/core/modules/live_modules.h"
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
  runs_.push_back(r);
  run_ids_known_ = false;
  refused_allocs_ = 0;
  persist();
  return r;
}

void HostCore::end_run(const RunAreas& r) {
  transcript_.end_text_run();
  bool host_own = false;
  for (const RunAreas& x : runs_)
    if (x.block == r.block && x.data_area == r.data_area) {
      live_modules::ended(x.pid);
      host_own = x.host_own;
    }
  for (std::uint32_t a : {r.block, r.data_area})
    if (a) mem_->free(a);
  std::erase_if(
      runs_, [&](const RunAreas& x) { return x.block == r.block && x.data_area == r.data_area; });
  run_ids_known_ = false;
  // A module that crashed or was killed may have left the table half changed; the
  // host's own runs (its LOAD and SAVE through the library) end whole.
  if (!host_own) mend_mol_table();
  mend_mass_numbers(*mem_, comm_);
  if (!host_own && refused_allocs_ > 0)
    notice("host memory is full: " + std::to_string(refused_allocs_) + " request" +
           (refused_allocs_ == 1 ? "" : "s") + " for memory refused (--memory " +
           std::to_string(mem_->size()) + "; a larger one holds more)");
  refused_allocs_ = 0;
  // Numbers go back only to be handed out after all others (or when none is left, which
  // new_segment_number sees to): the host's own runs leave theirs for a module's end.
  if (runs_.empty() && !host_own) release_unused_numbers();
  persist();
}

void HostCore::mark_host_own(RunAreas& areas) {
  areas.host_own = true;
  for (RunAreas& r : runs_)
    if (r.block == areas.block && r.data_area == areas.data_area) r.host_own = true;
}

void HostCore::run_started(const RunAreas& areas, std::int32_t pid) {
  for (RunAreas& r : runs_)
    if (r.block == areas.block && r.data_area == areas.data_area) r.pid = pid;
  live_modules::started(pid);
  persist();
}

}  // namespace molwb
