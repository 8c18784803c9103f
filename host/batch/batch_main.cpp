#include <cstdio>
#include <filesystem>

#include "host/batch/batch_options.h"
#include "host/batch/outputs.h"
#include "host/batch/pool.h"
#include "host/batch/slurm.h"

namespace molwb::batch {

int batch_main(const BatchOptions& opts) {
  if (!opts.merge.empty()) {
    if (!std::filesystem::is_directory(opts.merge)) {
      std::fprintf(stderr, "molwb batch: no folder %s\n", opts.merge.c_str());
      return 2;
    }
    const json summary = merge_outputs(opts.merge);
    std::printf("%s\n", summary.dump().c_str());
    return 0;
  }
  if (opts.job.empty() || opts.inputs.empty() || opts.out.empty()) {
    std::fprintf(stderr, "molwb batch: expected JOB.mwb INPUT... --out DIR (or --merge DIR)\n");
    return 2;
  }
  if (opts.slurm || opts.slurm_dry_run) return run_slurm(opts);
  return run_pool(opts);
}

}  // namespace molwb::batch
