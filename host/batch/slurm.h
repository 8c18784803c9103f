// The job on a Slurm cluster: an array job whose tasks each run one shard of the
// library (`molwb batch ... --shard $SLURM_ARRAY_TASK_ID/N`) into the shared output
// folder, and a merge job that runs after them (`molwb batch --merge DIR`).
#pragma once

#include <string>

#include "host/batch/batch_options.h"

namespace molwb::batch {

struct SlurmScripts {
  std::string array, merge;
  int shards = 1;
};

// The two job scripts for the options; the shards from the library's size when not given.
SlurmScripts slurm_scripts(const BatchOptions& opts, long long molecules);

// Writes the scripts into DIR/slurm and submits them with sbatch (the merge depending
// on the array); or, for a dry run, prints them. The exit status.
int run_slurm(const BatchOptions& opts);

}  // namespace molwb::batch
