// molwb: the resident host. `molwb run SCRIPT` plays a scripted session and writes
// its transcript to standard output; `molwb serve` serves the web page; `molwb
// cif2cry` writes a crystal file. `molwb SUBCOMMAND --help` lists each one's options.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/core/files/cif2cry.h"
#include "host/core/files/config_file.h"
#include "host/core/host_core.h"
#include "host/core/host_error.h"
#include "host/core/modules/live_modules.h"
#include "host/script/script_runner.h"
#include "host/web/serve.h"
#include "lib/channel.h"

namespace {

std::string own_directory() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}

int run_script(const molwb::RunOptions& opts) {
  std::ifstream in(opts.script);
  if (!in) {
    std::fprintf(stderr, "molwb: cannot open script %s\n", opts.script.c_str());
    return 2;
  }
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);

  molwb::Transcript transcript(&std::cout);
  transcript.set_verbose(opts.verbose);
  try {
    molwb::HostCore core(opts.host, transcript);
    molwb::read_config(opts.config_file, core.config());
    molwb::ScriptRunner runner(core);
    return runner.run(lines);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "molwb: %s\n", e.what());
    return 2;
  }
}

int cif2cry(const molwb::Cif2CryOptions& opts) {
  try {
    molwb::cif_to_cry(opts.cif, opts.cry, opts.p1);
  } catch (const molwb::HostError& e) {
    std::fprintf(stderr, "molwb cif2cry: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // While the process has no other thread: later it would cost a run tens of ms.
  molwb::channel::prepare_process();
  const molwb::CommandLine cl = molwb::parse_command_line(argc, argv, own_directory());
  molwb::live_modules::end_with_host_on_signals();
  switch (cl.command) {
    case molwb::CommandLine::Command::Run:
      return run_script(cl.run);
    case molwb::CommandLine::Command::Serve:
      return molwb::web::serve_main(cl.serve);
    case molwb::CommandLine::Command::Cif2Cry:
      return cif2cry(cl.cif2cry);
    case molwb::CommandLine::Command::Batch:
      return molwb::batch::batch_main(cl.batch);
    case molwb::CommandLine::Command::BatchWorker:
      return molwb::batch::worker_main(cl.batch.job, cl.batch.host, cl.batch.spin_us,
                                       cl.batch.module_processes);
    case molwb::CommandLine::Command::None:
      break;
  }
  return cl.exit_status;
}
