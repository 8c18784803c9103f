#include "host/batch/slurm.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/batch/outputs.h"
#include "host/batch/records.h"
#include "host/core/host_error.h"

namespace molwb::batch {

namespace fs = std::filesystem;

namespace {

// Records a shard takes: a few minutes of work for one task at a few hundred
// molecules a second a core.
constexpr long long kRecordsPerShard = 20000;
constexpr int kMostShards = 1000;

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the command and gives its standard output; false when it did not exit 0.
bool capture(const std::string& command, std::string& out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return false;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int rc = pclose(p);
  return WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

}  // namespace

SlurmScripts slurm_scripts(const BatchOptions& opts, long long molecules) {
  SlurmScripts s;
  s.shards =
      opts.slurm_shards > 0
          ? opts.slurm_shards
          : static_cast<int>(std::clamp((molecules + kRecordsPerShard - 1) / kRecordsPerShard, 1LL,
                                        static_cast<long long>(kMostShards)));
  const std::string out = fs::absolute(opts.out).string();
  const std::string logs = (fs::path(out) / "slurm").string();
  std::string extra;
  for (const std::string& a : opts.slurm_args) extra += "#SBATCH " + a + "\n";
  std::string run = quoted(opts.exe) + " batch " + quoted(fs::absolute(opts.job).string());
  for (const std::string& in : opts.inputs) run += " " + quoted(fs::absolute(in).string());
  run += " --out " + quoted(out) + " --shard \"$SLURM_ARRAY_TASK_ID/" + std::to_string(s.shards) +
         "\"";
  run += " -j \"${SLURM_CPUS_PER_TASK:-1}\" --resume --progress json";
  run += " --chunk " + std::to_string(opts.chunk) + " --timeout " + std::to_string(opts.timeout_s);
  run += " --memory " + std::to_string(opts.host.memory_bytes) + " --data " +
         quoted(opts.host.data_dir);
  if (opts.host.allow_test_modules) run += " --allow-test-modules";
  s.array =
      "#!/bin/sh\n"
      "# molwb batch: one shard of the library a task; a task run again goes on\n"
      "# from its journal.\n"
      "#SBATCH --job-name=molwb-batch\n"
      "#SBATCH --array=0-" +
      std::to_string(s.shards - 1) +
      "\n"
      "#SBATCH --output=" +
      logs + "/shard-%a.log\n" + extra + "exec " + run + "\n";
  s.merge =
      "#!/bin/sh\n"
      "# molwb batch: the shards' journals gathered into the outputs.\n"
      "#SBATCH --job-name=molwb-merge\n"
      "#SBATCH --output=" +
      logs + "/merge.log\n" + extra + "exec " + quoted(opts.exe) + " batch --merge " + quoted(out) +
      "\n";
  return s;
}

int run_slurm(const BatchOptions& opts) {
  std::vector<std::string> files;
  try {
    files = expand_inputs(opts.inputs);
  } catch (const HostError& e) {
    std::fprintf(stderr, "molwb batch: %s\n", e.what());
    return 2;
  }
  long long molecules = 0;
  {
    RecordReader reader(files);
    Record r;
    while (reader.next(r)) ++molecules;
  }
  const SlurmScripts s = slurm_scripts(opts, molecules);
  if (opts.slurm_dry_run) {
    std::printf("%s\n# then, after the array (sbatch --dependency=afterany:ARRAY_JOB_ID):\n%s",
                s.array.c_str(), s.merge.c_str());
    return 0;
  }
  const fs::path dir = fs::absolute(opts.out) / "slurm";
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::ofstream(dir / "array.sh") << s.array;
  std::ofstream(dir / "merge.sh") << s.merge;
  std::string id, merge_id;
  if (!capture("sbatch --parsable " + quoted((dir / "array.sh").string()), id) || id.empty()) {
    std::fprintf(stderr, "molwb batch: sbatch refused the array job\n");
    return 2;
  }
  id = id.substr(0, id.find_first_of(";\n"));
  if (!capture("sbatch --parsable --dependency=afterany:" + id + " " +
                   quoted((dir / "merge.sh").string()),
               merge_id) ||
      merge_id.empty()) {
    std::fprintf(stderr, "molwb batch: sbatch refused the merge job\n");
    return 2;
  }
  merge_id = merge_id.substr(0, merge_id.find_first_of(";\n"));
  std::printf(
      "%s\n",
      json{{"array_job", id}, {"merge_job", merge_id}, {"shards", s.shards}}.dump().c_str());
  return 0;
}

}  // namespace molwb::batch
