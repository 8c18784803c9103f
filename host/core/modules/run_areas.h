// The host memory a module run gets: its channel and request area in one block (the
// channel's control word on the line where the request area starts) and the module's
// data area, released at the run's end, with the list of the molecules the run changed
// through the library after them; the runs under way, with their processes.
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/memory/host_memory.h"
#include "host/core/memory/leaked_blocks.h"

namespace molwb {

// Host memory set aside for one module run.
struct RunAreas {
  std::uint32_t block = 0;    // the allocation that holds the channel and request area
  std::uint32_t channel = 0;  // cache-line aligned; the request area follows it
  std::uint32_t request_area = 0, request_size = 0;
  std::uint32_t data_area = 0, data_size = 0;
  std::uint32_t touched = 0;  // the run's RUN_TOUCHED (lib/run_touched.h), 0 when short
  std::int32_t pid = 0;       // the module's process, 0 for a run inside the host
  // The host's own LOAD or SAVE through the library: it ends whole, and touches no
  // molecule but those it makes, so the table needs no check after it.
  bool host_own = false;
  // The molecule headers listed when the run began (in table order): what a run cut short
  // made is told from them (scratch_molecules.h).
  std::vector<std::uint32_t> headers_before;
  // The current molecule when the run began.
  std::int16_t cur_mol_before = 0;
  // Set by the run's owner before it ends the run: the module ended by itself (its
  // process not signalled, its linked run not abandoned), so its library calls ended
  // whole and what it listed as changed is all that the library changed.
  bool ended_whole = false;
};

class ModuleRuns {
 public:
  static constexpr std::uint32_t kRequestAreaSize = 64u << 10;
  static constexpr std::uint32_t kDataAreaSize = 64u << 10;

  explicit ModuleRuns(HostMemory& mem);
  ~ModuleRuns();
  ModuleRuns(const ModuleRuns&) = delete;
  ModuleRuns& operator=(const ModuleRuns&) = delete;

  // The areas of a new run, which began with these molecule headers listed; a block
  // is 0 when memory is short.
  RunAreas begin(std::vector<std::uint32_t> headers_before);
  // What a run left when it ended: whether it was the host's own.
  struct Ended {
    bool host_own = false;
  };
  // Frees the run's areas and forgets it.
  Ended end(const RunAreas& areas);
  // A block the running module process asked for: a candidate for the leak look.
  void allocated(std::uint32_t addr);
  LeakCandidates& leak_candidates() { return leaks_; }
  // The run's process, which a host restarted on the session file ends if it is still
  // there, since it would write into memory the new host hands out again.
  void started(const RunAreas& areas, std::int32_t pid);

  void mark_host_own(RunAreas& areas);
  // Whether every run under way is the host's own (none is a module's process).
  bool only_host_own() const;
  bool running() const { return !runs_.empty(); }
  const std::vector<RunAreas>& all() const { return runs_; }
  // True for a block of a run under way, which the host frees when the run ends.
  bool holds(std::uint32_t addr) const;

 private:
  HostMemory& mem_;
  std::vector<RunAreas> runs_;
  LeakCandidates leaks_;
};

}  // namespace molwb
