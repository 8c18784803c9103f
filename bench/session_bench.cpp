// The cost of keeping host memory in a session file and of the copy that undo takes.
// Alloc/free pairs (host requests 1 and 3 in a module's loop) with the journal and
// without; the copy of the default 32 MiB memory whole, of its used part only, and of
// its live blocks one by one, with a session's tables and some thousand atoms in it.
// A module run that makes a menu of 8,000 items, filled before it is shown and after,
// with the session file and without. Each figure that has a peer (the same work
// another way) is printed at the end as a ratio to the peer's figure of the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/core/host_core.h"
#include "host/core/memory/host_memory.h"
#include "host/core/memory/undo.h"
#include "host/core/modules/in_process.h"
#include "lib/host_requests.h"

namespace {

constexpr std::uint32_t kMemory = 32u << 20;

std::string temp_file() {
  std::string t = (std::filesystem::temp_directory_path() / "molwb-bench-XXXXXX").string();
  int fd = mkstemp(t.data());
  close(fd);
  std::filesystem::remove(t);
  return t;
}

void alloc_free(benchmark::State& state, molwb::HostMemory& mem) {
  // A few hundred blocks held, as a module's records are, and one taken and given back.
  std::vector<std::uint32_t> held;
  for (int i = 0; i < 500; ++i) held.push_back(mem.alloc(16 + 8 * (i % 60)));
  for (auto _ : state) {
    std::uint32_t a = mem.alloc(480);
    benchmark::DoNotOptimize(a);
    mem.free(a);
  }
}

void BM_AllocFree_InMemory(benchmark::State& state) {
  molwb::HostMemory mem(kMemory);
  alloc_free(state, mem);
}
BENCHMARK(BM_AllocFree_InMemory);

void BM_AllocFree_SessionFile(benchmark::State& state) {
  std::string file = temp_file();
  {
    molwb::HostMemory mem(kMemory, file);
    alloc_free(state, mem);
  }
  std::filesystem::remove(file);
}
BENCHMARK(BM_AllocFree_SessionFile);

// A host with its tables and 2000 atoms' worth of records: an atom block (480 bytes),
// a bond block (180) and a display block (1104) per 30 atoms, and small names between.
struct Loaded {
  molwb::Transcript transcript;
  std::unique_ptr<molwb::HostCore> core;
  Loaded() {
    molwb::HostOptions o;
    o.memory_bytes = kMemory;
    o.data_dir = MOLWB_DATA_DIR;
    core = std::make_unique<molwb::HostCore>(o, transcript);
    molwb::HostMemory& mem = core->memory();
    for (int i = 0; i < 2000 / 30 + 1; ++i)
      for (std::uint64_t n : {480u, 180u, 1104u, 13u}) std::memset(mem.base() + mem.alloc(n), i, n);
  }
};

void BM_Copy_WholeMemory(benchmark::State& state) {
  Loaded l;
  molwb::HostMemory& mem = l.core->memory();
  auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(mem.size());
  for (auto _ : state) std::memcpy(copy.get(), mem.base(), mem.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * mem.size());
}
BENCHMARK(BM_Copy_WholeMemory)->Unit(benchmark::kMicrosecond);

void BM_Copy_UsedPart(benchmark::State& state) {
  Loaded l;
  molwb::HostMemory& mem = l.core->memory();
  molwb::ArenaCopy copy;
  for (auto _ : state) molwb::copy_arena(mem, copy);
  state.counters["used_bytes"] = copy.length;
  state.counters["blocks"] = static_cast<double>(copy.live.size());
}
BENCHMARK(BM_Copy_UsedPart)->Unit(benchmark::kMicrosecond);

void BM_Copy_LiveBlocks(benchmark::State& state) {
  Loaded l;
  molwb::HostMemory& mem = l.core->memory();
  std::vector<std::uint8_t> copy(mem.size());
  for (auto _ : state) {
    std::size_t at = 0;
    for (auto [a, n] : mem.blocks()) {
      std::memcpy(copy.data() + at, mem.base() + a, n);
      at += n;
    }
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_Copy_LiveBlocks)->Unit(benchmark::kMicrosecond);

// What the host does for `start` and `undo`: copy and host state, and their return.
void BM_SnapshotAndUndo(benchmark::State& state) {
  Loaded l;
  for (auto _ : state) {
    l.core->snapshot();
    l.core->undo();
  }
}
BENCHMARK(BM_SnapshotAndUndo)->Unit(benchmark::kMicrosecond);

void BM_SnapshotAndUndo_SessionFile(benchmark::State& state) {
  std::string file = temp_file();
  {
    molwb::Transcript transcript;
    molwb::HostOptions o;
    o.memory_bytes = kMemory;
    o.data_dir = MOLWB_DATA_DIR;
    o.session_file = file;
    molwb::HostCore core(o, transcript);
    for (auto _ : state) {
      core.snapshot();
      core.undo();
    }
  }
  std::filesystem::remove(file);
}
BENCHMARK(BM_SnapshotAndUndo_SessionFile)->Unit(benchmark::kMicrosecond);

// A module's run (the library against the host core in this process) that makes a menu
// of 8,000 items and shows it: shown once filled, or shown first and then filled.
// The host starts anew for each run; its start is not timed.
void menu_items(benchmark::State& state, bool session, bool shown_first) {
  constexpr int kItems = 8000;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string file = session ? temp_file() : std::string();
    {
      molwb::Transcript transcript;
      molwb::HostOptions o;
      o.memory_bytes = kMemory;
      o.session_file = file;
      molwb::HostCore core(o, transcript);
      state.ResumeTiming();
      {
        molwb::InProcessHost link(core);
        const std::int16_t menu = HOST_MENU_CREATE(1, 11);
        if (shown_first) HOST_MENU_SHOW(menu);
        char text[32];
        for (int k = 0; k < kItems; ++k) {
          std::snprintf(text, sizeof text, "ITEM %d", k + 1);
          HOST_MENU_ADD(menu, 15, text, 0, nullptr);
        }
        if (!shown_first) HOST_MENU_SHOW(menu);
      }
      state.PauseTiming();
      if (core.menus().all().begin()->second.items.size() != kItems)
        state.SkipWithError("the menu does not hold its items");
    }
    if (session) std::filesystem::remove(file);
    state.ResumeTiming();
  }
  state.counters["items"] = kItems;
}

void BM_MenuItems_InMemory(benchmark::State& state) {
  menu_items(state, false, false);
}
BENCHMARK(BM_MenuItems_InMemory)->Unit(benchmark::kMillisecond);

void BM_MenuItems_SessionFile(benchmark::State& state) {
  menu_items(state, true, false);
}
BENCHMARK(BM_MenuItems_SessionFile)->Unit(benchmark::kMillisecond);

void BM_ShownMenuItems_InMemory(benchmark::State& state) {
  menu_items(state, false, true);
}
BENCHMARK(BM_ShownMenuItems_InMemory)->Unit(benchmark::kMillisecond);

void BM_ShownMenuItems_SessionFile(benchmark::State& state) {
  menu_items(state, true, true);
}
BENCHMARK(BM_ShownMenuItems_SessionFile)->Unit(benchmark::kMillisecond);

// A module's run that makes 2,000 segments, each drawn and shown in the main window
// (as a LOAD of 2,000 molecules does), beside a menu of 8,000 items or none.
void segments(benchmark::State& state, bool session, bool big_menu) {
  constexpr int kSegments = 2000;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string file = session ? temp_file() : std::string();
    {
      molwb::Transcript transcript;
      molwb::HostOptions o;
      o.memory_bytes = kMemory;
      o.session_file = file;
      molwb::HostCore core(o, transcript);
      if (big_menu) {
        molwb::InProcessHost link(core);
        const std::int16_t menu = HOST_MENU_CREATE(1, 11);
        for (int k = 0; k < 8000; ++k) HOST_MENU_ADD(menu, 15, "AN ITEM OF THE MENU", 0, nullptr);
        HOST_MENU_SHOW(menu);
      }
      state.ResumeTiming();
      {
        molwb::InProcessHost link(core);
        for (int k = 0; k < kSegments; ++k) {
          const std::int16_t seg = HOST_NEW_SEG();
          HOST_SEG_DRAW(seg);
          HOST_SEG_SHOW(1, seg);
        }
      }
      state.PauseTiming();
      if (core.displays().window_segments(1).size() != kSegments)
        state.SkipWithError("the main window does not show the segments");
    }
    if (session) std::filesystem::remove(file);
    state.ResumeTiming();
  }
  state.counters["segments"] = kSegments;
}

void BM_Segments_InMemory(benchmark::State& state) {
  segments(state, false, false);
}
BENCHMARK(BM_Segments_InMemory)->Unit(benchmark::kMillisecond);

void BM_Segments_SessionFile(benchmark::State& state) {
  segments(state, true, false);
}
BENCHMARK(BM_Segments_SessionFile)->Unit(benchmark::kMillisecond);

void BM_SegmentsBesideMenu_SessionFile(benchmark::State& state) {
  segments(state, true, true);
}
BENCHMARK(BM_SegmentsBesideMenu_SessionFile)->Unit(benchmark::kMillisecond);

// Each benchmark with a peer, and its peer.
constexpr std::pair<const char*, const char*> kPeers[] = {
    {"BM_AllocFree_SessionFile", "BM_AllocFree_InMemory"},
    {"BM_Copy_UsedPart", "BM_Copy_WholeMemory"},
    {"BM_Copy_LiveBlocks", "BM_Copy_WholeMemory"},
    {"BM_SnapshotAndUndo", "BM_Copy_WholeMemory"},
    {"BM_SnapshotAndUndo_SessionFile", "BM_SnapshotAndUndo"},
    {"BM_MenuItems_SessionFile", "BM_MenuItems_InMemory"},
    {"BM_ShownMenuItems_SessionFile", "BM_ShownMenuItems_InMemory"},
    {"BM_Segments_SessionFile", "BM_Segments_InMemory"},
    {"BM_SegmentsBesideMenu_SessionFile", "BM_Segments_InMemory"},
};

// The usual display, and after it each figure beside its peer's: the median time of an
// iteration over the repetitions, and their ratio.
class PeerReporter final : public benchmark::BenchmarkReporter {
 public:
  PeerReporter() : display_(benchmark::CreateDefaultDisplayReporter()) {}

  bool ReportContext(const Context& context) override {
    display_->SetOutputStream(&GetOutputStream());
    display_->SetErrorStream(&GetErrorStream());
    return display_->ReportContext(context);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0)
        seconds_[r.run_name.function_name].push_back(r.real_accumulated_time /
                                                     static_cast<double>(r.iterations));
    display_->ReportRuns(runs);
  }
  void Finalize() override {
    display_->Finalize();
    std::ostream& out = GetOutputStream();
    bool header = false;
    for (auto [name, peer] : kPeers) {
      const auto a = seconds_.find(name), b = seconds_.find(peer);
      if (a == seconds_.end() || b == seconds_.end()) continue;
      if (!header) {
        out << "\nagainst its peer (median time of an iteration, this run)\n";
        header = true;
      }
      const double ta = median(a->second), tb = median(b->second);
      char line[200];
      std::snprintf(line, sizeof line, "%-32s %10.2f us   %-24s %10.2f us   ratio %.4g\n", name,
                    ta * 1e6, peer, tb * 1e6, ta / tb);
      out << line;
    }
  }

 private:
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

  std::unique_ptr<benchmark::BenchmarkReporter> display_;
  std::map<std::string, std::vector<double>> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  PeerReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
