// The chirality module's labelling, in this process against the real host core: the
// whole scan (tree search, then the digraph ranker's review) over every molecule of
// the validation fixtures, over its two slowest molecules alone, and over one
// 500-atom chain with 20 centres. Run by
// bench/cip_vs_rdkit.py, which sets the figures beside another labeller's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chiral/adjacency.h"
#include "chiral/chiral.h"
#include "chiral/digraph/cip.h"
#include "host/core/files/load.h"
#include "host/core/host_core.h"
#include "host/core/modules/in_process.h"
#include "lib/molstore.h"
#include "lib/runtime.h"
#include "lib/valence.h"

CHIRAL_STATE g_chiral;

namespace {

struct Host {
  std::unique_ptr<molwb::Transcript> transcript;
  std::unique_ptr<molwb::HostCore> core;
  std::unique_ptr<molwb::InProcessHost> link;
  std::vector<std::int16_t> suite, chain;

  Host() {
    molwb::HostOptions opts;
    opts.memory_bytes = 32u << 20;
    opts.data_dir = std::string(MOLWB_SOURCE_DIR) + "/data";
    transcript = std::make_unique<molwb::Transcript>(nullptr, false);
    core = std::make_unique<molwb::HostCore>(opts, *transcript);
    link = std::make_unique<molwb::InProcessHost>(*core);
    utl_error_reset();
    PC_GET_COMM_PTR(nullptr);
    const std::string dir = std::string(MOLWB_SOURCE_DIR) + "/tests/fixtures/cip_suite/";
    for (int id : molwb::host_load(*core, dir + "suite.sdf", 0).ids)
      suite.push_back(static_cast<std::int16_t>(id));
    for (int id : molwb::host_load(*core, dir + "perf.sdf", 0).ids)
      chain.push_back(static_cast<std::int16_t>(id));
    // LOAD runs on a link of its own and ends it: this one is made again.
    link.reset();
    link = std::make_unique<molwb::InProcessHost>(*core);
    PC_GET_COMM_PTR(nullptr);
    g_atype_dummy = g_chiral.atype_dummy = PC_ATYPE_ID("~");
    g_atype_h = g_chiral.atype_h = PC_ATYPE_ID("H");
  }
};

Host& host() {
  static Host h;
  return h;
}

void scan(std::int16_t mol) {
  g_chiral.mol_id = mol;
  g_chiral.mol_hdr = PC_MOL_FIND_HDR(mol);
  if (!g_chiral.mol_hdr) std::abort();
  CHIRALRS();
  chiral_free_centres();
  UTL_ERROR_CLEAR();
}

void BM_ScanSuite(benchmark::State& state) {
  Host& h = host();
  for (auto _ : state)
    for (std::int16_t mol : h.suite) scan(mol);
  state.counters["molecules"] = static_cast<double>(h.suite.size());
  state.counters["per_molecule_us"] = benchmark::Counter(
      static_cast<double>(h.suite.size()) * 1e-6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanSuite)->Unit(benchmark::kMillisecond);

void BM_ScanChain500(benchmark::State& state) {
  Host& h = host();
  if (h.chain.empty()) {
    state.SkipWithError("no perf.sdf");
    return;
  }
  for (auto _ : state) scan(h.chain[0]);
  state.counters["atoms"] = PC_MOL_FIND_HDR(h.chain[0])->natoms;
}
BENCHMARK(BM_ScanChain500)->Unit(benchmark::kMillisecond);

// The two slowest molecules of the set, alone: VS280 (five spiro centres, each
// decided by rule 6 after every other rule ties) and VS134 (a fused polycycle whose
// two ring branches stay alike until the node budget runs out).
void BM_ScanOne(benchmark::State& state, const char* name) {
  Host& h = host();
  std::int16_t mol = 0;
  for (std::int16_t id : h.suite) {
    const auto* p = reinterpret_cast<const char*>(PC_MOL_FIND_HDR(id)->name.bytes(1));
    if (p && std::strcmp(p, name) == 0) mol = id;
  }
  if (mol == 0) {
    state.SkipWithError("not in suite.sdf");
    return;
  }
  for (auto _ : state) scan(mol);
}
BENCHMARK_CAPTURE(BM_ScanOne, VS280, "VS280")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScanOne, VS134, "VS134")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
