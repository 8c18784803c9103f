// The subcommands and their options (see command_line.h), with CLI11.
#include "host/command_line.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/core/files/bounded_read.h"

namespace molwb {

namespace {

// A whole number from lo to hi; the fault says what the option takes, and what it got.
CLI::Validator whole_number(long long lo, long long hi, const std::string& what) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        long long n = 0;
        const char* end = text.data() + text.size();
        auto [p, ec] = std::from_chars(text.data(), end, n);
        if (ec == std::errc() && p == end && n >= lo && n <= hi) return {};
        return "takes " + what + ", not '" + text + "'";
      },
      what);
}

// The options of every subcommand that runs a host.
void add_host_options(CLI::App& cmd, HostOptions& host, std::string& config_file, bool& verbose,
                      std::uint64_t& memory) {
  cmd.add_option("--data", host.data_dir, "the data folder: tables, menus, help, fragments")
      ->type_name("DIR")
      ->capture_default_str();
  cmd.add_option("--memory", memory, "host memory in bytes (a new session; default 33554432)")
      ->type_name("BYTES")
      ->check(whole_number(8192, 0xFFFFF000, "a byte count from 8192 to 4294963200"));
  cmd.add_option("--drives", host.drives, "the modules' DOS drive letters (C=/;D=DIR)")
      ->type_name("C=/;D=DIR");
  cmd.add_option("--session", host.session_file, "keep host memory in FILE across runs")
      ->type_name("FILE");
  cmd.add_option("--config", config_file, "the file CONFIGURE SYSTEM keeps its paths in")
      ->type_name("FILE")
      ->capture_default_str();
  cmd.add_flag("--verbose", verbose, "record every request in the transcript");
  cmd.add_flag("--allow-test-modules", host.allow_test_modules,
               "let the test modules of the build be started (for the tests)");
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv, const std::string& module_dir) {
  CommandLine cl;
  CLI::App app{"molwb: the resident host of the molecular-modelling workbench", "molwb"};
  app.require_subcommand(1);
  app.fallthrough(false);
  // An option given twice takes its last value, so that a caller may override a default
  // it passed before.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  std::uint64_t run_memory = cl.run.host.memory_bytes, serve_memory = run_memory;
  cl.run.host.data_dir = cl.serve.web.host.data_dir = MOLWB_DATA_DIR;
  cl.run.host.module_dir = cl.serve.web.host.module_dir = module_dir;
  cl.serve.web.config_file = web::default_config_file();

  CLI::App* run = app.add_subcommand("run", "play a scripted session; its transcript to stdout");
  run->add_option("SCRIPT", cl.run.script, "the script, a user action a line")
      ->type_name("FILE")
      ->required();
  add_host_options(*run, cl.run.host, cl.run.config_file, cl.run.verbose, run_memory);

  CLI::App* serve = app.add_subcommand("serve", "serve the web page on 127.0.0.1");
  serve->add_option("--port", cl.serve.port, "the port to listen on")
      ->type_name("N")
      ->check(whole_number(0, 65535, "a port number from 0 (any free port) to 65535"));
  add_host_options(*serve, cl.serve.web.host, cl.serve.web.config_file, cl.serve.web.verbose,
                   serve_memory);
  serve
      ->add_option("--state-dir", cl.serve.state_dir,
                   "keep the session, its token, uploads and cells in DIR across restarts "
                   "(make run: $XDG_STATE_HOME/molwb)")
      ->type_name("DIR");
  serve->add_option("--groupdir", cl.serve.web.group_dir, "the folder modules start in")
      ->type_name("DIR");
  serve
      ->add_option("--molpath", cl.serve.web.mol_path,
                   "the molecule path, over the one CONFIGURE SYSTEM kept")
      ->type_name("DIR");
  serve->add_option("--pause-ms", cl.serve.web.pause_ms, "how long a pause waits for CONTINUE")
      ->type_name("N")
      ->capture_default_str()
      ->check(whole_number(0, 600000, "milliseconds from 0 to 600000"));

  CLI::App* cif = app.add_subcommand("cif2cry", "a crystal file for the crystal module");
  cif->add_option("IN.cif", cl.cif2cry.cif, "the CIF file")->type_name("FILE")->required();
  cif->add_option("OUT.CRY", cl.cif2cry.cry, "the crystal file written")
      ->type_name("FILE")
      ->required();
  cif->add_flag("--p1", cl.cif2cry.p1,
                "expand the sites by the symmetry operations into the whole cell (P1)");

  CLI::App* batch = app.add_subcommand(
      "batch", "run a per-molecule job script over every record of a library (--help for more)");
  batch
      ->add_option("JOB", cl.batch.job,
                   "the job script, with $MOL (the record) and $OUT (its folder)")
      ->type_name("JOB.mwb");
  batch
      ->add_option("INPUT", cl.batch.inputs,
                   "files of records (SDF, MOL2, PDB, XYZ) or folders of them")
      ->type_name("INPUT...");
  batch->add_option("--out", cl.batch.out, "the output folder")->type_name("DIR");
  batch->add_option("-j,--jobs", cl.batch.workers, "resident hosts (default: one a core)")
      ->type_name("N")
      ->check(whole_number(1, 4096, "a number of workers from 1 to 4096"));
  batch->add_option("--chunk", cl.batch.chunk, "records read at a time")
      ->type_name("K")
      ->capture_default_str()
      ->check(whole_number(1, 1000000, "a record count from 1 to 1000000"));
  batch->add_option("--timeout", cl.batch.timeout_s, "seconds a molecule may take")
      ->type_name("S")
      ->capture_default_str()
      ->check(whole_number(1, 86400, "seconds from 1 to 86400"));
  batch->add_flag("--resume", cl.batch.resume,
                  "go on from the journal: redo only what is not done");
  std::string shard;
  batch->add_option("--shard", shard, "do shard I of N (records whose index % N is I)")
      ->type_name("I/N");
  std::string progress = "auto";
  batch->add_option("--progress", progress, "progress on stderr: text or json (default: text)")
      ->type_name("text|json")
      ->check(CLI::IsMember({"auto", "text", "json"}));
  std::uint64_t batch_memory = cl.batch.host.memory_bytes;
  batch->add_option("--memory", batch_memory, "host memory of each worker in bytes")
      ->type_name("BYTES")
      ->check(whole_number(8192, 0xFFFFF000, "a byte count from 8192 to 4294963200"));
  batch->add_option("--data", cl.batch.host.data_dir, "the data folder")->type_name("DIR");
  batch->add_flag("--allow-test-modules", cl.batch.host.allow_test_modules,
                  "let the test modules of the build be started (for the tests)");
  batch->add_flag("--module-processes", cl.batch.module_processes,
                  "start every module as a child process of its worker, none inside it");
  batch->add_flag("--slurm", cl.batch.slurm,
                  "submit an array of shards and a merge job with sbatch");
  batch
      ->add_option("--slurm-arg", cl.batch.slurm_args,
                   "an #SBATCH line for both jobs (--partition=x)")
      ->type_name("ARG")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  batch->add_flag("--slurm-dry-run", cl.batch.slurm_dry_run,
                  "print the job scripts, submit nothing");
  batch
      ->add_option("--slurm-shards", cl.batch.slurm_shards,
                   "array tasks (default: from the library's size)")
      ->type_name("N")
      ->check(whole_number(1, 100000, "a shard count from 1 to 100000"));
  batch->add_option("--merge", cl.batch.merge, "gather the shards' outputs in DIR, run nothing")
      ->type_name("DIR");

  std::string worker_job;
  HostOptions worker_host = cl.run.host;
  std::uint64_t worker_memory = worker_host.memory_bytes;
  CLI::App* worker = app.add_subcommand("batch-worker", "")->group("");
  worker->add_option("JOB", worker_job)->required();
  worker->add_option("--memory", worker_memory);
  worker->add_option("--data", worker_host.data_dir);
  worker->add_flag("--allow-test-modules", worker_host.allow_test_modules);
  worker->add_option("--spin-us", cl.batch.spin_us);
  worker->add_flag("--module-processes", cl.batch.module_processes);

  // The host's own reader child (see bounded_read.h), not for users: it reads the file
  // and ends here, before any host is set up.
  std::string reader_format, reader_file;
  CLI::App* reader = app.add_subcommand(kReaderCommand, "")->group("");
  reader->add_option("FORMAT", reader_format)->required();
  reader->add_option("FILE", reader_file)->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    cl.exit_status = app.exit(e);
    // A faulty line exits with 2, as the host's other usage faults do.
    if (cl.exit_status != 0) cl.exit_status = 2;
    return cl;
  }
  cl.run.host.memory_bytes = static_cast<std::uint32_t>(run_memory);
  cl.serve.web.host.memory_bytes = static_cast<std::uint32_t>(serve_memory);
  if (reader->parsed()) _exit(reader_child_main(reader_format, reader_file));
  if (worker->parsed()) {
    worker_host.memory_bytes = static_cast<std::uint32_t>(worker_memory);
    cl.batch.job = worker_job;
    cl.batch.host = worker_host;
    cl.command = CommandLine::Command::BatchWorker;
    return cl;
  }
  if (batch->parsed()) {
    cl.batch.host.data_dir =
        cl.batch.host.data_dir.empty() ? MOLWB_DATA_DIR : cl.batch.host.data_dir;
    cl.batch.host.module_dir = module_dir;
    cl.batch.host.memory_bytes = static_cast<std::uint32_t>(batch_memory);
    cl.batch.exe = module_dir + "/molwb";
    cl.batch.progress = progress == "json"   ? batch::Progress::Json
                        : progress == "text" ? batch::Progress::Text
                                             : batch::Progress::Auto;
    if (!shard.empty()) {
      int i = -1, n = 0;
      char slash = 0;
      if (std::sscanf(shard.c_str(), "%d%c%d", &i, &slash, &n) != 3 || slash != '/' || n < 1 ||
          i < 0 || i >= n) {
        std::fprintf(stderr, "molwb batch: --shard takes I/N with 0 <= I < N, not '%s'\n",
                     shard.c_str());
        cl.exit_status = 2;
        return cl;
      }
      cl.batch.shard = i;
      cl.batch.shards = n;
      cl.batch.sharded = true;
    }
    cl.command = CommandLine::Command::Batch;
    return cl;
  }
  // A host reads molecule files of the field in children of its own executable.
  read_molecules_with("/proc/self/exe");
  if (run->parsed()) cl.command = CommandLine::Command::Run;
  if (serve->parsed()) cl.command = CommandLine::Command::Serve;
  if (cif->parsed()) cl.command = CommandLine::Command::Cif2Cry;
  return cl;
}

}  // namespace molwb
