// The options of `molwb batch`: a per-molecule job script over every record of a
// library, on a pool of resident hosts of this machine or as a Slurm array of shards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/host_core.h"

namespace molwb::batch {

enum class Progress { Auto, Text, Json };

struct BatchOptions {
  std::string job;                  // the per-molecule script, with $MOL and $OUT
  std::vector<std::string> inputs;  // files of records, or folders of them
  std::string out;                  // the output folder
  int workers = 0;                  // 0: one per core
  int chunk = 1000;                 // records read at a time
  int timeout_s = 60;               // a molecule's time limit
  bool resume = false;
  int shard = 0, shards = 1;  // this run does the records whose index % shards == shard
  bool sharded = false;       // --shard given: journal of its own, no merge at the end
  Progress progress = Progress::Auto;
  HostOptions host;   // memory, data folder, module folder, test modules
  std::string exe;    // the molwb executable the workers run
  int spin_us = 100;  // batch-worker: how long its waits spin, in microseconds
  // Every module a child process of the worker; otherwise those of linked_modules.h
  // run inside it.
  bool module_processes = false;
  // Slurm: submit (or print) an array job of shards and a dependent merge job.
  bool slurm = false, slurm_dry_run = false;
  std::vector<std::string> slurm_args;
  int slurm_shards = 0;  // 0: from the library's size
  // --merge DIR: gather the shards' journals into the outputs, nothing run.
  std::string merge;
};

// Runs the command; its exit status (0 done, 2 a faulty job or folder, 130 stopped by
// the user).
int batch_main(const BatchOptions& opts);

// The worker a pool starts (`molwb batch-worker`): reads tasks on standard input and
// writes a result line for each to descriptor 3.
int worker_main(const std::string& job, const HostOptions& host, int spin_us,
                bool module_processes);

}  // namespace molwb::batch
