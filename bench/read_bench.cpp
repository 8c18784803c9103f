// What reading a small molecule file in a child of the host's executable adds to
// reading it in the host's own process: the child's start (exec, the libraries, Open
// Babel's formats) and the records' way back through the pipe.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/core/files/bounded_read.h"
#include "host/core/files/formats.h"
#include "host/core/host_error.h"

namespace {

namespace fs = std::filesystem;

const molwb::AtomTypeTable kTypes = {{"C", 6}, {"H", 1}, {"O", 8}, {"N", 7}, {"DU", 0}};

fs::path small_file() {
  static const fs::path file = [] {
    fs::path f = fs::temp_directory_path() / "molwb-read-bench.xyz";
    std::ofstream(f) << "9\nethanol\nC -0.0014 -0.0041 0.0020\nC 1.5146 0.0068 -0.0026\n"
                        "O 1.9926 1.3384 -0.0058\nH -0.3822 1.0200 0.0045\n"
                        "H -0.3728 -0.5196 -0.8866\nH -0.3761 -0.5149 0.8881\n"
                        "H 1.8814 -0.5106 0.8892\nH 1.8777 -0.5151 -0.8930\n"
                        "H 2.9538 1.3123 -0.0086\n";
    return f;
  }();
  return file;
}

const molwb::MoleculeFormat kXyz = *molwb::format_named("xyz");

void BM_ReadHere(benchmark::State& state) {
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(molwb::read_molecules_here(small_file(), kXyz, kTypes));
    } catch (const molwb::HostError& e) {
      state.SkipWithError(e.what());
    }
  }
}
BENCHMARK(BM_ReadHere)->Unit(benchmark::kMillisecond);

void BM_ReadInChild(benchmark::State& state) {
  const std::string exe = std::string(MOLWB_BIN_DIR) + "/molwb";
  for (auto _ : state) {
    try {
      if (!molwb::read_in_child(exe, small_file(), kXyz, kTypes))
        state.SkipWithError("the reader child cannot be started");
    } catch (const molwb::HostError& e) {
      state.SkipWithError(e.what());
    }
  }
}
BENCHMARK(BM_ReadInChild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
