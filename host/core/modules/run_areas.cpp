#include "host/core/modules/run_areas.h"

#include <algorithm>
#include <cstring>

#include "host/core/modules/live_modules.h"
#include "lib/channel.h"
#include "lib/run_touched.h"

namespace molwb {

ModuleRuns::ModuleRuns(HostMemory& mem) : mem_(mem) {
  mem_.watch_frees([this](std::uint32_t addr) { leaks_.freed(addr); });
}

ModuleRuns::~ModuleRuns() {
  mem_.watch_frees(nullptr);
}

RunAreas ModuleRuns::begin(std::vector<std::uint32_t> headers_before) {
  constexpr std::uint32_t kLine = kChannelAlign;
  RunAreas r;
  r.headers_before = std::move(headers_before);
  // Only the channel and the head of the list of changed molecules are cleared: a
  // request builds what it sends, and clearing both areas' 128 KiB (and faulting in
  // their pages) would cost every run more than the rest of its host-side start. The
  // list follows the request area in the same block.
  r.block = mem_.alloc(kRequestAreaSize + kLine + sizeof(RUN_TOUCHED));
  r.data_area = mem_.alloc(kDataAreaSize);
  r.data_size = r.data_area ? kDataAreaSize : 0;
  if (r.block) {
    r.channel = (r.block + kLine - 1) & ~(kLine - 1);
    std::memset(arena_bytes(r.channel, sizeof(HostChannel)), 0, sizeof(HostChannel));
    r.request_area = r.channel + sizeof(HostChannel);
    r.request_size = kRequestAreaSize - static_cast<std::uint32_t>(sizeof(HostChannel));
    r.touched = r.request_area + r.request_size;
    std::memset(arena_bytes(r.touched, offsetof(RUN_TOUCHED, entry)), 0,
                offsetof(RUN_TOUCHED, entry));
  }
  runs_.push_back(r);
  return r;
}

ModuleRuns::Ended ModuleRuns::end(const RunAreas& r) {
  Ended ended;
  for (RunAreas& x : runs_)
    if (x.block == r.block && x.data_area == r.data_area) {
      live_modules::ended(x.pid);
      ended.host_own = x.host_own;
    }
  for (std::uint32_t a : {r.block, r.data_area})
    if (a) mem_.free(a);
  std::erase_if(
      runs_, [&](const RunAreas& x) { return x.block == r.block && x.data_area == r.data_area; });
  return ended;
}

void ModuleRuns::allocated(std::uint32_t addr) {
  // One run at a time asks: the last begun. The host's own runs (pid 0) keep theirs.
  if (addr != 0 && !runs_.empty() && runs_.back().pid != 0) leaks_.allocated(mem_, addr);
}

void ModuleRuns::mark_host_own(RunAreas& areas) {
  areas.host_own = true;
  for (RunAreas& r : runs_)
    if (r.block == areas.block && r.data_area == areas.data_area) r.host_own = true;
}

bool ModuleRuns::only_host_own() const {
  return !runs_.empty() &&
         std::all_of(runs_.begin(), runs_.end(), [](const RunAreas& r) { return r.host_own; });
}

void ModuleRuns::started(const RunAreas& areas, std::int32_t pid) {
  for (RunAreas& r : runs_)
    if (r.block == areas.block && r.data_area == areas.data_area) r.pid = pid;
  live_modules::started(pid);
}

bool ModuleRuns::holds(std::uint32_t addr) const {
  return std::any_of(runs_.begin(), runs_.end(),
                     [&](const RunAreas& r) { return addr == r.block || addr == r.data_area; });
}

}  // namespace molwb
