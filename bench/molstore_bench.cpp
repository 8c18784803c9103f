// The molecule store's walks of a molecule's bonds on large molecules, against a real
// host core in this process: the atoms bonded to one atom, and the side of a bond
// (the atoms that move when a torsion turns), from a side of 100 atoms to the whole
// molecule. The molecule is a chain with a six-membered ring at its start, as many
// bonds as atoms: 32767 atoms are as many bonds as 16-bit ids allow.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "host/core/host_core.h"
#include "host/core/modules/in_process.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/runtime.h"

namespace {

struct Host {
  molwb::Transcript transcript;
  std::unique_ptr<molwb::HostCore> core;
  std::unique_ptr<molwb::InProcessHost> link;

  Host() {
    molwb::HostOptions o;
    o.memory_bytes = 24u << 20;
    core = std::make_unique<molwb::HostCore>(o, transcript);
    link = std::make_unique<molwb::InProcessHost>(*core);
    PC_GET_COMM_PTR(nullptr);
  }
};

// Atoms 1 .. n bonded in a row, and atom 6 to atom 1.
std::int16_t make_chain(int n) {
  const std::int16_t id = PC_MOL_CREATE();
  for (int k = 1; k <= n; ++k) {
    const VEC3 p{1.4f * static_cast<float>(k), static_cast<float>(k % 2), 0.0f};
    PC_APPEND_ATOM(id, 1, &p);
    if (k > 1)
      PC_APPEND_BOND(id, BT_SINGLE, static_cast<std::int16_t>(k - 1), static_cast<std::int16_t>(k));
    if (k == 6) PC_APPEND_BOND(id, BT_SINGLE, 1, 6);
  }
  return id;
}

// Args: atoms of the molecule, atoms of the side: the side of the bond n - side to
// n - side + 1, or of atom 1 past atom 2 (the whole molecule, through the ring).
void BM_Dependents(benchmark::State& state) {
  Host host;
  const int n = static_cast<int>(state.range(0));
  const int side = static_cast<int>(state.range(1));
  const std::int16_t id = make_chain(n);
  const int b = n - side + 1;
  const auto a = static_cast<std::int16_t>(b - 1);
  const auto bb = static_cast<std::int16_t>(b);
  for (auto _ : state) {
    FarPtr<std::uint8_t> set = b > 1 ? find_dependents(id, a, bb) : find_dependents(id, 2, 1);
    if (!set) state.SkipWithError("find_dependents failed");
    HOST_FREE(set.as<void>());
  }
  state.counters["side"] = n - b + 1;
  state.counters["bonds"] = PC_MOL_FIND_HDR(id)->nbonds;
}
BENCHMARK(BM_Dependents)
    ->Args({10000, 100})
    ->Args({10000, 10000})
    ->Args({32767, 100})
    ->Args({32767, 1000})
    ->Args({32767, 32767})
    ->Unit(benchmark::kMillisecond);

// The atoms bonded to the last atom, whose bonds are the last of the chain.
void BM_ConnectedAtoms(benchmark::State& state) {
  Host host;
  const int n = static_cast<int>(state.range(0));
  const std::int16_t id = make_chain(n);
  std::int16_t nb[10], bt[10], count = 0;
  for (auto _ : state) {
    if (!find_connected_atoms(id, static_cast<std::int16_t>(n), nb, &count, bt))
      state.SkipWithError("find_connected_atoms failed");
    benchmark::DoNotOptimize(nb);
  }
}
BENCHMARK(BM_ConnectedAtoms)->Arg(10000)->Arg(32767)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
