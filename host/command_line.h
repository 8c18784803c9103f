// The command line of every `molwb` subcommand, parsed in one place so that the
// options they share are named, checked and described alike.
#pragma once

#include <string>

#include "host/batch/batch_options.h"
#include "host/core/host_core.h"
#include "host/web/serve.h"

namespace molwb {

struct RunOptions {
  std::string script;
  HostOptions host;
  std::string config_file;  // the paths CONFIGURE SYSTEM kept; empty: none read
  bool verbose = false;
};

struct Cif2CryOptions {
  std::string cif, cry;
  bool p1 = false;
};

struct CommandLine {
  enum class Command { None, Run, Serve, Cif2Cry, Batch, BatchWorker } command = Command::None;
  RunOptions run;
  web::ServeOptions serve;
  Cif2CryOptions cif2cry;
  batch::BatchOptions batch;
  // With Command::None: what to exit with (0 after --help, 2 on a faulty line).
  int exit_status = 0;
};

// Parses argv with module_dir as where the module programs live. --help and faults
// are written to stdout and stderr here; a fault names the option and what it takes.
CommandLine parse_command_line(int argc, char** argv, const std::string& module_dir);

}  // namespace molwb
